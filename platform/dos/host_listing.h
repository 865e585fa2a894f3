// Host folders in the run's store of listings (listing.h).
#pragma once

#include <string_view>

#include "platform/dos/listing.h"

namespace dos {

// The names in the host folder that fd is a descriptor of (O_PATH is enough), listed the
// first time the run asks about that folder; null, with errno set, when it cannot be read.
const folder_listing* host_listing(int fd);
// The program has made the entry name in that folder: a listing kept of it knows it too.
void host_listing_added(int fd, std::string_view name);

}  // namespace dos
