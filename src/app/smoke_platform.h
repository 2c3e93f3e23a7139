#pragma once

// The smoke run checks a build unattended, most often where there is no
// display (a CI job, a login over SSH). Before the application object
// exists: where the user chose no platform, the window may fall back to
// the offscreen one; and a platform that cannot start ends the process
// with one line and status 1 instead of Qt's abort.
void prepare_smoke_platform();

// Once the application object exists: Qt's messages go where they usually do.
void smoke_platform_started();
