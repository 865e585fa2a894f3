// The transfer program: its shared buffers, its window registry and its steps.
#pragma once

#include "win/window.h"

// The local path typed at the prompt (or the default path).
extern char fname[80];
// Path components as fnsplit gives them; dir is also the buffer messages are built in.
extern char drive[3];
extern char dir[66];
extern char filename[9];
extern char ext[5];

// Windows that the closing sequence removes: 1 filename, 2 overwrite, 3 transfer.
extern windowtype* window_no[6];

// Exit statuses a script can test.
constexpr int EXIT_DONE = 0;      // the copy finished
constexpr int EXIT_REFUSED = 1;   // overwrite refused, or not enough space
constexpr int EXIT_FAILED = 2;    // any failure reported in a message window

// Message window centred on row 10; with fatal_flag 1 it runs the closing sequence and
// ends the program with EXIT_FAILED.
void error_window(const char* error_title, const char* error_msg, int fatal_flag);
[[noreturn]] void bad_first_argv();
void program_info();
void close_out();
char make_upper_case(char* string);
int Exists(const char* filename);

// The local path: returns fname.
char* GetFilename(const char* remotefile, const char* ud_flag);
// Download only: asks before an existing local file is replaced; returns its length (0 if none).
long OverWrite(char* fil);
// Ends the program unless the destination's drive has room for the source.
void is_space_avail(const char* src, const char* dest, long ow_filesize);
long disk_space(int drive_designator, int free_vs_total);
// Copies src to dest in blocks of 32000 bytes with a running count; returns 0.
int CopyFile(char* src, const char* dest);
