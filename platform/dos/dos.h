// Every DOS service the program uses.
#pragma once

#include "platform/dos/disk.h"
#include "platform/dos/drive.h"
#include "platform/dos/drives.h"
#include "platform/dos/extents.h"
#include "platform/dos/files.h"
#include "platform/dos/fnsplit.h"
#include "platform/dos/memory.h"
#include "platform/dos/process.h"
#include "platform/dos/replace.h"
#include "platform/dos/stamp.h"
#include "platform/dos/strings.h"
#include "platform/dos/wake.h"
