// Registers the icons and style sheets compiled into desktop_common
// (":/images/...", ":qss/lightblue.qss"). Safe to call more than once; the
// dialogs of this library call it themselves.
#pragma once

void InitDesktopResources();
