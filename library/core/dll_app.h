// The application object: starts the library when a process loads it (after
// every global object is built) and stops it at unload (before they go).
#pragma once

using BOOL = int;

class CVexaKORDDllApp {
public:
    CVexaKORDDllApp() = default;
    virtual ~CVexaKORDDllApp() = default;
    CVexaKORDDllApp(const CVexaKORDDllApp&) = delete;
    CVexaKORDDllApp& operator=(const CVexaKORDDllApp&) = delete;

    // Starts the sockets (on failure: the message box, FALSE: loading fails) and
    // installs the keyboard hook of the loading thread.
    virtual BOOL InitInstance();
    // Removes the keyboard hook.
    virtual int ExitInstance();

    // False after a start that failed: the library is not usable in this process.
    bool Loaded() const { return m_bLoaded; }
    void SetLoaded(bool loaded) { m_bLoaded = loaded; }

    // Test seam: makes the socket start-up fail.
    static void FailSocketStartupForTest(bool fail);

private:
    bool m_bLoaded = false;
};

extern CVexaKORDDllApp& theApp;
