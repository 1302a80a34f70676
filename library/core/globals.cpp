// The library's global objects, all in this one file so that they are built in
// this order when a process loads the library and destroyed in the reverse order
// when it unloads it. The application object starts the library after the last
// of them is built and stops it before the first of them goes.
//
// They lie in static storage that the run time never destroys on its own: a
// process may call exit() while its other threads are in exports, which go on
// reading the log's levels, the settings block, the registries and the transport
// until the process ends. The unload therefore destroys them only when no export
// runs (and every export that starts later is refused, see api::EndExports); it
// then also closes the device connections that the process still holds and puts
// back the fault handlers that the library replaced, so that a process that goes
// on without the library keeps no mapping, descriptor, handler or memory of it.
// While an export runs it leaves all of them as they are: the process is ending,
// and the system releases what it holds.
#include <cstdio>
#include <new>

#include "core/api_frame.h"
#include "core/dll_app.h"
#include "core/env_mgr.h"
#include "core/fork_parts.h"
#include "core/kord_log.h"
#include "core/last_error.h"
#include "core/ss_log.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"
#include "motion/lm_mgr.h"
#include "netio/netio_utils.h"
#include "platform/device_io.h"
#include "platform/fork_guard.h"
#include "platform/held_signals.h"

namespace {

// Members are built in declaration order and destroyed in the reverse order.
struct Objects {
    CVexaKORDDllApp app;
    CVexaKORDEnvMgr envMgr;
    CVexaKORDIxMgr ixMgr;
    CVexaKORDLmMgr lmMgr;
    CVexaKORDLastError lastError;
    CVexaKORDNetioUtils netioUtils;
    KORDLog log{1, 0, nullptr, false};
    CVexaKORDWdmMgr wdmMgr;
    SS_Log ssLog{"VexaDebugLoggingPipe"};
};

alignas(Objects) unsigned char g_storage[sizeof(Objects)];
Objects& g_objects = *::new (static_cast<void*>(g_storage)) Objects;

}  // namespace

CVexaKORDDllApp& theApp = g_objects.app;
CVexaKORDEnvMgr& g_EnvMgr = g_objects.envMgr;
CVexaKORDIxMgr& g_IxMgr = g_objects.ixMgr;
CVexaKORDLmMgr& g_LmMgr = g_objects.lmMgr;
CVexaKORDLastError& g_LastError = g_objects.lastError;
CVexaKORDNetioUtils& g_NetioUtils = g_objects.netioUtils;
KORDLog& g_Log = g_objects.log;
CVexaKORDWdmMgr& g_WdmMgr = g_objects.wdmMgr;
SS_Log& g_SSLog = g_objects.ssLog;

namespace {

// The library's part of the fork handler (platform/fork_guard.h), in the order in
// which the code nests its locks: none of these is held while another is taken.
// Before the fork it takes the locks held only for a moment; after it, it lets them
// go in the reverse order, and the child makes anew those held across a wait for
// another process and forgets what they guard.
void AcrossFork(plat::ForkStage stage) {
    if (stage == plat::ForkStage::kChild) api::CountExportsInChild();
    if (stage == plat::ForkStage::kPrepare) {
        g_objects.lmMgr.AcrossFork(stage);
        g_objects.ixMgr.AcrossFork(stage);
        g_objects.log.AcrossFork(stage);
        return;
    }
    g_objects.log.AcrossFork(stage);
    g_objects.ixMgr.AcrossFork(stage);
    g_objects.lmMgr.AcrossFork(stage);
    g_objects.ssLog.AcrossFork(stage);
    LoaderAcrossFork(stage);
    LoadAcrossFork(stage);
}

// Built last and destroyed first: runs InitInstance at load, and ExitInstance and
// the release of the objects at unload.
struct AppStartStop {
    AppStartStop() {
        plat::SetLibraryForkHandler(AcrossFork);
        theApp.SetLoaded(theApp.InitInstance() != 0);
        if (!theApp.Loaded()) plat::SayOnStderr("libtrovan: the library could not be started\n");
    }
    ~AppStartStop() {
        theApp.ExitInstance();
        if (!api::EndExports()) return;
        api::RemoveFaultHandlers();
        plat::SetLibraryForkHandler(nullptr);  // after a fork under way
        g_objects.~Objects();
        plat::ReleaseDevices();
    }
    AppStartStop(const AppStartStop&) = delete;
    AppStartStop& operator=(const AppStartStop&) = delete;
};

AppStartStop g_appStartStop;

}  // namespace
