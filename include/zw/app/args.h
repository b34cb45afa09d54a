// The command line: process-wide flags written once by args_parse before any
// other thread exists, read-only afterwards.
#pragma once

namespace zw {

// True when the program is to go on; false when it is to exit at once with
// code 0 (help, version, a missing option value).
bool args_parse(int argc, char** argv);
int* args_argc();
char** args_argv();
bool args_cli();
bool args_grid();
bool args_api();
bool args_lightroom();
bool args_minimised();
bool args_test();
const char* args_run_script();

// The single-instance check: this platform runs instances side by side.
bool app_is_already_running();
// Logs the operating system's name and release.
void app_log_os();

// The program's start and end around the run sequence: parses the command
// line, sets up the core and runs the sequence with mode (chosen by main).
struct applogic_t;
using applogic_mode_fn = int (*)(applogic_t& logic, void* userctx);  // as in zw/app/applogic.h
int app_main(int argc, char** argv, applogic_mode_fn mode, void* userctx);

}  // namespace zw
