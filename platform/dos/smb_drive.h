// Drives on SMB shares: BRAVEL_DRIVE_X=smb://[domain;][user@]server[:port]/share[/path]
// makes X: that folder of the share, reached through libsmbclient, with no mount, behind
// the same drive interface as host folders (drive.h).
#pragma once

#include <memory>
#include <string_view>

#include "platform/dos/drive.h"

namespace dos {

// Whether a value of BRAVEL_DRIVE_X is meant as an SMB drive (it starts with "smb://" in
// any letter case), well formed or not.
bool claims_smb_value(std::string_view value);
// The drive of such a value; one that is not well formed is a drive that does not exist.
std::unique_ptr<drive> make_smb_drive(char letter, std::string_view value);

}  // namespace dos
