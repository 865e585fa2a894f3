// An SMB drive's share, its session and its paths (smb_share.h).
#include "platform/dos/smb_share.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dospath.h"
#include "platform/dos/listing.h"
#include "platform/dos/smb_files.h"

namespace dos {

namespace {

// Folders are told apart by the server, port, share and path that reach them.
std::string listing_key(const smb_location& at, const std::string& folder) {
  return "smb " + at.server + " " + std::to_string(at.port) + " " + at.share + "/" + smb_join(at.folder, folder);
}

// Why a drive's first call failed, in a user's words. where: the drive's value.
std::string connection_reason(const smb_location& at, const std::string& where, int err) {
  switch (err) {
    case EACCES:
    case EPERM: {
      std::string said = smb_login_reason();
      return "the server refused the login or the share " + where + (said.empty() ? "" : ": " + said);
    }
    case ENOENT:
      return "no such share or folder: " + where;
    case ENOTDIR:
      return "not a folder: " + where;
    case EINVAL:
      // What the library gives for a name it cannot resolve.
      return "cannot find the server " + at.server;
    default:
      return "cannot use " + where + ": " + std::strerror(err);
  }
}

}  // namespace

std::vector<std::string> smb_path_names(const char* dospath) {
  std::vector<std::string> names;
  const char* p = dospath::skip_blanks(dospath != nullptr ? dospath : "");
  p += dospath::drive_length(p);
  dospath::for_each_component(p, [&](std::string_view component) {
    std::string_view name = dospath::dos_name(component);
    if (name.empty() || name == ".") return;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      return;
    }
    names.emplace_back(name);
  });
  return names;
}

std::string smb_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  return folder + "/" + name;
}

smb_share::smb_share(char letter, std::string_view value) : letter_(letter), value_(value) {
  std::string text(value), why;
  well_formed_ = parse_smb_url(text.c_str(), at_, &why);
  if (!well_formed_) {
    reason_ = std::string("BRAVEL_DRIVE_") + letter + ": " + why +
              " (an SMB drive is smb://[domain;][user@]server[:port]/share[/path])";
  }
}

smb_share::~smb_share() { end(); }

smb_session* smb_share::session() {
  if (session_ != nullptr) return session_;
  if (!well_formed_) {
    errno = ENOENT;
    return nullptr;
  }
  // A drive that could not be used once is not tried again: its reason stays.
  if (chosen_) {
    errno = failed_;
    return nullptr;
  }
  chosen_ = true;
  std::string why;
  if (!choose_smb_login(at_, who_, &why) || (session_ = smb_open_session(at_, who_, &why)) == nullptr) {
    reason_ = why;
    errno = failed_ = EACCES;
    return nullptr;
  }
  // The first request connects and logs in: the drive's root must be a folder there.
  struct stat st {};
  int err = smb_stat(session_, "", &st) == 0 ? (S_ISDIR(st.st_mode) ? 0 : ENOTDIR) : errno;
  if (err != 0) {
    reason_ = connection_reason(at_, value_, err);
    smb_close_session(session_);
    session_ = nullptr;
    errno = failed_ = err;
    return nullptr;
  }
  return session_;
}

bool smb_share::connection_lost(int err) {
  return err == ECONNRESET || err == EPIPE || err == ETIMEDOUT || err == ENOTCONN || err == ECONNREFUSED ||
         err == ECONNABORTED;
}

int smb_share::note_failure(int err) {
  // A server that went away says so in the library's words for errno.
  if (connection_lost(err)) {
    reason_ = connection_reason(at_, value_, err);
    // Every later call over it (a close, the removal of a hidden file) would wait the
    // library's whole timeout again: the connection is cut at once.
    if (!broken_) smb_cut_connections();
    broken_ = true;
  }
  return err;
}

const folder_listing* smb_share::listing(const std::string& folder) {
  smb_session* s = session();
  if (s == nullptr) return nullptr;
  return listing_of(listing_key(at_, folder), [&](folder_listing& out) {
    std::vector<smb_entry> entries;
    if (smb_list(s, folder, &entries) != 0) return false;
    for (const smb_entry& e : entries) out.add(e.name);
    return true;
  });
}

void smb_share::listed_entry(const std::string& folder, const std::string& name) {
  if (folder_listing* known = known_listing(listing_key(at_, folder))) known->add(name);
}

int smb_share::walk(std::vector<std::string> names, smb_found& out) {
  smb_session* s = session();
  if (s == nullptr) return errno;
  std::string here;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::string path = smb_join(here, names[i]);
    struct stat st {};
    int err = smb_stat(s, path, &st) == 0 ? 0 : errno;
    if (err == ENOENT) {
      // Not under that very name: the folder's listing, in any case.
      const folder_listing* l = listing(here);
      name_lookup match = l != nullptr ? l->find(names[i]) : name_lookup{};
      if (match.how != name_match::none) {
        path = smb_join(here, std::string(match.name));
        err = smb_stat(s, path, &st) == 0 ? 0 : errno;
        if (err == 0) names[i] = match.name;
      }
    }
    out.folder = here;
    out.name = names[i];
    out.path = path;
    if (err == ENOENT && last) return 0;
    if (err != 0) return note_failure(err);
    if (last) {
      out.exists = true;
      out.st = st;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    here = path;
  }
  // The drive's root itself.
  out.folder = out.name = out.path = "";
  out.exists = true;
  return smb_stat(s, "", &out.st) == 0 ? 0 : note_failure(errno);
}

void smb_share::look_again(smb_found& f) {
  if (f.error != 0 || session_ == nullptr) return;
  f.exists = smb_stat(session_, f.path, &f.st) == 0;
  if (!f.exists) f.st = {};
}

smb_found* smb_share::record(const char* dospath) {
  const std::string key = dospath != nullptr ? dospath : "";
  for (auto& [path, found] : records_) {
    if (path == key) {
      look_again(found);
      return &found;
    }
  }
  if (session() == nullptr) return nullptr;
  smb_found found;
  found.error = walk(smb_path_names(key.c_str()), found);
  found.found_absent = found.error == 0 && !found.exists;
  records_.emplace_back(key, found);
  return &records_.back().second;
}

const smb_found* smb_share::find(const char* dospath) { return record(dospath); }

const smb_found* smb_share::find_listed(const char* dospath) {
  smb_found* f = record(dospath);
  if (f == nullptr || f->error != 0 || !f->exists || f->name.empty()) return f;
  const folder_listing* l = listing(f->folder);
  name_lookup match = l != nullptr ? l->find(f->name) : name_lookup{};
  if (match.how != name_match::none && match.name != f->name) {
    f->name = match.name;
    f->path = smb_join(f->folder, f->name);
  }
  return f;
}

void smb_share::closed(smb_open_file* f) {
  for (auto it = open_files_.begin(); it != open_files_.end(); ++it) {
    if (*it == f) {
      open_files_.erase(it);
      return;
    }
  }
}

void smb_share::end() {
  // Each goes from the list only when the handle table drops it.
  std::vector<smb_open_file*> still_open = open_files_;
  for (smb_open_file* f : still_open) f->close();
  if (session_ != nullptr) smb_close_session(session_);
  session_ = nullptr;
}

}  // namespace dos
