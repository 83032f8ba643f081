/*
 * Registers the compiled-in resources on the first call only, from whichever thread.
 */
#include "DesktopResources.h"

#include <QtGlobal>
#include <mutex>

static void RegisterDesktopResources()
{
    Q_INIT_RESOURCE(tirvo_desktop);
}

void InitDesktopResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterDesktopResources);
}
