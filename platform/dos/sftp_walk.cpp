// Walking a DOS path on a server drive (sftp_walk.h).
#include "platform/dos/sftp_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/dos/dospath.h"
#include "platform/dos/listing.h"

namespace dos {

namespace {

constexpr int max_links = 40;

using names = std::vector<std::string>;

struct part {
  std::string name;
  bool from_link;  // a name of a link's target: matched exactly, and must exist
};

// The components of a server path with "." and ".." applied, ".." never above "/".
// Only "/" separates: a backslash is a byte of a name on the server.
names lexical(std::string_view path) {
  names out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(at, end - at);
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.emplace_back(c);
    }
    at = end + 1;
  }
  return out;
}

bool below(const names& path, const names& root, names& rest) {
  if (path.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i]) return false;
  }
  rest.assign(path.begin() + static_cast<long>(root.size()), path.end());
  return true;
}

// Built piece by piece: GCC 12 warns falsely (-Wrestrict) on "s" + ... in release builds.
std::string listing_key(const sftp_connection& c, const std::string& folder) {
  std::string key(1, 's');
  key += std::to_string(c.number());
  key += ':';
  key += folder;
  return key;
}

const folder_listing* listing_of_folder(sftp_connection& c, const std::string& folder) {
  return listing_of(listing_key(c, folder), [&](folder_listing& out) {
    std::vector<sftp::name_entry> entries;
    if (c.session().list(folder, entries) != 0) return false;
    for (const sftp::name_entry& e : entries) out.add(e.filename);
    return true;
  });
}

// The entry that name stands for in folder: its own name and LSTAT. 0, ENOENT when there
// is none, or another errno.
int find_entry(sftp_connection& c, const std::string& folder, const std::string& name, bool exact, std::string& found,
               sftp::attrs& a) {
  if (c.session().lstat(join_server(folder, name), a) == 0) {
    found = name;
    return 0;
  }
  if (errno != ENOENT || exact) return errno;
  const folder_listing* listing = listing_of_folder(c, folder);
  if (listing == nullptr) {
    if (!c.session().usable()) return EIO;
    return errno == EOVERFLOW ? EOVERFLOW : ENOENT;
  }
  name_lookup hit = listing->find(name);
  if (hit.how == name_match::none) return ENOENT;
  found.assign(hit.name);
  return c.session().lstat(join_server(folder, found), a) == 0 ? 0 : errno;
}

class walker {
 public:
  walker(sftp_connection& c, const server_root& root, server_entry& out) : c_(c), root_(root), out_(out) {}

  void run(std::deque<part> pending) {
    pending_ = std::move(pending);
    std::string cur = root_.canonical;
    while (!pending_.empty()) {
      part p = std::move(pending_.front());
      pending_.pop_front();
      std::string entry;
      sftp::attrs a;
      int error = find_entry(c_, cur, p.name, p.from_link, entry, a);
      if (error == ENOENT && !p.from_link && pending_.empty()) {
        out_.folder = cur;
        out_.name = p.name;  // to be made: it keeps the case it was given
        return;
      }
      if (error != 0) {
        fail(error, cur);
        return;
      }
      if (S_ISLNK(a.permissions)) {
        if (!follow(cur, entry)) return;
        cur = root_.canonical;
        continue;
      }
      if (pending_.empty()) {
        out_.folder = cur;
        out_.name = entry;
        out_.exists = true;
        out_.a = a;
        return;
      }
      if (!S_ISDIR(a.permissions)) {
        fail(ENOTDIR, cur);
        return;
      }
      cur = join_server(cur, entry);
    }
    // Nothing left: the path is the folder reached (the drive's folder when the last
    // name was a link to it).
    out_.folder = cur;
    out_.exists = true;
    if (c_.session().stat(cur, out_.a) != 0) fail(errno, cur);
  }

 private:
  // Puts the components of the link's target, when it lies in the drive, in front of
  // what is left, to be walked from the drive's folder; false when it may not be followed.
  bool follow(const std::string& cur, const std::string& entry) {
    if (++links_ > max_links) return fail(ELOOP, cur);
    std::string target;
    if (c_.session().readlink(join_server(cur, entry), target) != 0) return fail(errno, cur);
    names where = lexical(target.empty() || target[0] != '/' ? cur + "/" + target : target);
    names rest;
    if (!below(where, lexical(root_.given), rest) && !below(where, lexical(root_.canonical), rest)) {
      return fail(EXDEV, cur);
    }
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) pending_.push_front({*it, true});
    return true;
  }

  bool fail(int error, const std::string& cur) {
    out_.error = error;
    out_.folder = cur;
    out_.exists = false;
    pending_.clear();
    return false;
  }

  sftp_connection& c_;
  const server_root& root_;
  server_entry& out_;
  std::deque<part> pending_;
  int links_ = 0;
};

void walk(sftp_connection& c, const server_root& root, const char* dospath, server_entry& out) {
  out = server_entry{};
  if (root.error != 0 || !c.ready()) {
    out.error = root.error != 0 ? root.error : EIO;
    return;
  }
  const char* p = dospath::skip_blanks(dospath);
  p += dospath::drive_length(p);
  std::deque<part> pending;
  dospath::for_each_component(p, [&](std::string_view comp) {
    comp = dospath::dos_name(comp);
    if (comp.empty() || comp == ".") return;
    if (comp == "..") {
      if (!pending.empty()) pending.pop_back();
      return;
    }
    pending.push_back({std::string(comp), false});
  });
  walker(c, root, out).run(std::move(pending));
}

struct record {
  char letter;
  std::string path;
  server_entry entry;
};

std::deque<record>& records() {
  static std::deque<record> known;
  return known;
}

}  // namespace

std::string join_server(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string server_entry::path() const { return join_server(folder, name); }

bool find_root(sftp_connection& c, const sftp_location& where, server_root& root) {
  if (!root.canonical.empty() || root.error != 0) return root.error == 0;
  if (!c.ready()) {
    root.error = EIO;
    return false;
  }
  root.given = where.path;
  if (where.from_home) {
    const std::string& home = c.home();
    root.given = where.path.empty() ? home : join_server(home, where.path);
  }
  if (root.given.empty() || c.session().realpath(root.given, root.canonical) != 0) {
    root.error = c.session().usable() ? ENOENT : EIO;
    root.canonical.clear();
    return false;
  }
  return true;
}

const server_entry& resolve_on_server(sftp_connection& c, const server_root& root, char letter, const char* dospath) {
  const std::string key = dospath != nullptr ? dospath : "";
  for (record& r : records()) {
    if (r.letter != letter || r.path != key) continue;
    // Looked at again: whether the entry is there now, and what it is.
    server_entry& e = r.entry;
    if (e.error == 0 && !e.name.empty()) {
      if (c.session().lstat(e.path(), e.a) == 0) {
        e.exists = true;
      } else {
        e.exists = false;
        e.a = {};
        if (errno != ENOENT) e.error = errno;
      }
    }
    return e;
  }
  record& r = records().emplace_back();
  r.letter = letter;
  r.path = key;
  walk(c, root, key.c_str(), r.entry);
  r.entry.found_absent = r.entry.error == 0 && !r.entry.exists;
  return r.entry;
}

server_entry walk_on_server(sftp_connection& c, const server_root& root, const char* dospath) {
  server_entry e;
  walk(c, root, dospath != nullptr ? dospath : "", e);
  return e;
}

void server_listing_added(sftp_connection& c, const std::string& folder, const std::string& name) {
  if (folder_listing* known = known_listing(listing_key(c, folder))) known->add(name);
}

}  // namespace dos
