// Drives that are host folders, and host paths: the DOS services as they work on host
// files, walked on folder descriptors (walk.h). Every host letter and every path without
// a drive letter is the one host drive; the drive's root comes from drive_root.
#pragma once

#include <cstdio>

#include "platform/dos/drive.h"

namespace dos {

// The host drive behind drive_of for every path that is not another kind's.
drive& host_drive();

// The services on host files (files.cpp, disk.cpp, replace.cpp), as files.h, disk.h and
// replace.h describe them.
namespace host {
int open(const char* path, int access);
int _creat(const char* path, int attrib);
int access(const char* path, int mode);
int mkdir(const char* path);
std::FILE* fopen(const char* path, const char* mode);
bool is_device(const char* path);
bool same_file(int handle, const char* path);
void getdfree_path(const char* path, dfree* df);
void getdfree_drive(char letter, dfree* df);
int open_destination(destination& d, const char* path, int source);
}  // namespace host

}  // namespace dos
