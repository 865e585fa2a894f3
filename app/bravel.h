// The transfer program: its shared buffers, its window registry and its steps.
#pragma once

#include "platform/dos/fnsplit.h"
#include "win/window.h"

// The local path typed at the prompt (or the default path).
extern char fname[80];
// fname as the user gave it, before OverWrite upper-cases fname for the screen and the
// steps after it: the path that the line on standard error names.
extern char fname_as_given[80];
// Path components as fnsplit gives them; dir is also the buffer messages are built in.
// A name's 8 characters and an extension's 4 take up to 4 bytes each.
extern char drive[dos::MAXDRIVE];
extern char dir[dos::MAXDIR];
extern char filename[dos::MAXFILE];
extern char ext[dos::MAXEXT];

// Windows that the closing sequence removes: 1 filename, 2 overwrite, 3 transfer.
extern windowtype* window_no[6];

// Exit statuses a script can test.
constexpr int EXIT_DONE = 0;      // the copy finished
constexpr int EXIT_REFUSED = 1;   // overwrite refused, or not enough space
constexpr int EXIT_FAILED = 2;    // any failure reported in a message window

// The direction of a transfer, from the first letter of the first argument.
enum class direction { download, upload };

// What a fatal failure concerns: the file the failing step worked on and the system's
// reason, for a report beyond the screen. Both may be absent (a failure of the program's
// own making, such as a refused drive letter).
struct failure_cause {
  const char* path = nullptr;
  int err = 0;                // errno of the failing call, 0 when there is none
  const char* what = nullptr;  // words for standard error in place of the window's own
};

// The command line past its options: the operands (the direction and the remote path,
// from operand[0]) and how often -b (line mode) was given.
struct command_line {
  int batch = 0;
  char** operand = nullptr;
  int operands = 0;
};
// Reads the options before the first operand, as getopt_long with "+" does; "--" ends
// them. --help and --version print on standard output and give the exit status (0, or
// EXIT_FAILED when standard output fails); an unknown option gives two lines on standard
// error and EXIT_FAILED. Nothing is drawn for any of them. -1: the run goes on.
int parse_command_line(int argc, char* argv[], command_line& cl);

// makewindow for an interior computed in ordinary integers: one that reaches past the
// screen opens no window (null), as one past makewindow's area does, instead of wrapping
// round in makewindow's 8-bit coordinates.
windowtype* makewindow_on_screen(int left, int top, int right, int bottom, std::uint8_t attr,
                                 std::uint8_t the_style, const char* title);

// Whether the person at the screen's terminal gets the line too: for every failure and
// for a file that does not fit, not for an overwrite refused at the screen itself.
enum class at_terminal { told, not_told };
// One line on standard error for a run that ends without a finished copy: "bravel: PATH:
// WHAT: REASON", the path (when there is one) with control bytes and invalid UTF-8
// escaped, the reason strerror(err) when err is not 0. The local path (fname) is named
// as it was given (fname_as_given). When standard error is the terminal the screen is
// drawn on, the line comes below the screen once the terminal is given back (told), or
// not at all.
void report_ending(const char* path, const char* what, int err = 0, at_terminal told = at_terminal::told);
// A line on standard error, in the same form, about a run that goes on: something the
// user should know of how the destination was replaced. Not on the screen's terminal.
void report_note(const char* path, const char* what, int err = 0);
// The line that ends a finished copy for a reader of plain lines (line mode): "bravel:
// SRC: copied to DEST (N bytes)", named and escaped as report_ending names paths.
void report_copied(const char* src, const char* dest, long long bytes);
// The words of report_ending for a message window's failure (by its title).
const char* failure_text(const char* error_title, const char* error_msg);

// Message window centred on row 10; with fatal_flag 1 it is fatal_window.
void error_window(const char* error_title, const char* error_msg, int fatal_flag);
// The message window of a failure that ends the run: it runs the closing sequence and
// ends the program with EXIT_FAILED.
[[noreturn]] void fatal_window(const char* error_title, const char* error_msg, failure_cause cause = {});
[[noreturn]] void bad_first_argv();
void program_info();
void close_out();
// Standard input failed, or its terminal went away, while the program waited for the
// path or the answer (what_was_wanted, for the line on standard error): the run ends
// without copying, with EXIT_FAILED, and the windows shown leave as at every end. No
// message window: there may be no screen to show it on.
[[noreturn]] void input_gone(const char* what_was_wanted);
char make_upper_case(char* string);
int Exists(const char* path);

// The local path: returns fname.
char* GetFilename(const char* remotefile, direction way);
// Download only: asks before an existing local file is replaced; returns its length (0 if none).
long OverWrite(char* fil);
// Ends the program unless the folder that receives the destination has room for the source.
void is_space_avail(const char* src, const char* dest, long ow_filesize);
// Free (1) or total (2) bytes of a whole drive by its number. The check measures the
// folder that receives the file instead: a mount below a drive's root is a disk of its own.
long disk_space(int drive_designator, int free_vs_total);
// Copies src to dest with a running count of the bytes copied (a clone, or blocks of
// 32000 bytes or a multiple of it, holes kept); returns 0.
int CopyFile(const char* src, const char* dest);

// The copy counts its bytes in long, as the DOS layer measures files (files.h).
static_assert(sizeof(long) >= 8, "byte counts are long: a 64-bit long is needed");

// The copy's buffer: the largest block, 32 x 32000 bytes.
constexpr unsigned transfer_buffer_size = 1024000;
// How copy_contents ended; after a failure errno is the failing call's.
enum class copy_end { done, read_failed, write_failed };
// Copies the source open on fd1 to the destination open on fd2, both at their starts,
// through buffer (transfer_buffer_size bytes): a clone where the file system can share
// the bytes, otherwise blocks of 32000 bytes or a multiple of it, the source's holes
// kept as holes. After every block show gets the bytes copied so far: multiples of
// 32000 while reads are full, the source's length at the end, which *copied receives.
// in_place: fd2 is an existing file written over, whose old bytes must not show
// through the copy's holes. Once done, the destination is exactly as long as the copy.
// *cloned (when given) tells whether the copy was a clone, which reads nothing.
copy_end copy_contents(int fd1, int fd2, bool in_place, char* buffer, void (*show)(long numxferred), long* copied,
                       bool* cloned = nullptr);
