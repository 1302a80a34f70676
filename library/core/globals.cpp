// The library's global objects, all in this one file so that they are built in
// this order when a process loads the library and destroyed in the reverse order
// when it unloads it. The application object starts the library after the last
// of them is built and stops it before the first of them goes.
#include <cstdio>

#include "core/dll_app.h"
#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "core/last_error.h"
#include "core/ss_log.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"
#include "motion/lm_mgr.h"
#include "netio/netio_utils.h"

CVexaKORDDllApp theApp;
CVexaKORDEnvMgr g_EnvMgr;
CVexaKORDIxMgr g_IxMgr;
CVexaKORDLmMgr g_LmMgr;
CVexaKORDLastError g_LastError;
CVexaKORDNetioUtils g_NetioUtils;
KORDLog g_Log(1, 0, nullptr, false);
CVexaKORDWdmMgr g_WdmMgr;
SS_Log g_SSLog("VexaDebugLoggingPipe");

namespace {

// Built last and destroyed first: runs InitInstance at load and ExitInstance at unload.
struct AppStartStop {
    AppStartStop() {
        theApp.SetLoaded(theApp.InitInstance() != 0);
        if (!theApp.Loaded()) std::fputs("libtrovan: the library could not be started\n", stderr);
    }
    ~AppStartStop() { theApp.ExitInstance(); }
    AppStartStop(const AppStartStop&) = delete;
    AppStartStop& operator=(const AppStartStop&) = delete;
};

AppStartStop g_appStartStop;

}  // namespace
