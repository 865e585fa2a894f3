// libsmbclient, loaded when first needed, behind the few calls an SMB drive makes
// (smb_client.h).
#include "platform/dos/smb_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/dos/smb_helper.h"

namespace dos {

namespace {

// The library's functions this program calls, found by name once it is loaded. Their
// types are the header's own.
struct library {
  decltype(&::smbc_new_context) new_context;
  decltype(&::smbc_init_context) init_context;
  decltype(&::smbc_free_context) free_context;
  decltype(&::smbc_setDebug) set_debug;
  decltype(&::smbc_setLogCallback) set_log_callback;
  decltype(&::smbc_setFunctionAuthDataWithContext) set_auth;
  decltype(&::smbc_setOptionUserData) set_user_data;
  decltype(&::smbc_getOptionUserData) get_user_data;
  decltype(&::smbc_setPort) set_port;
  decltype(&::smbc_setTimeout) set_timeout;
  decltype(&::smbc_setOptionUseKerberos) set_use_kerberos;
  decltype(&::smbc_setOptionFallbackAfterKerberos) set_fallback_after_kerberos;
  decltype(&::smbc_setOptionNoAutoAnonymousLogin) set_no_anonymous;
  decltype(&::smbc_getFunctionOpen) open;
  decltype(&::smbc_getFunctionRead) read;
  decltype(&::smbc_getFunctionWrite) write;
  decltype(&::smbc_getFunctionLseek) lseek;
  decltype(&::smbc_getFunctionClose) close;
  decltype(&::smbc_getFunctionStat) stat;
  decltype(&::smbc_getFunctionFstat) fstat;
  decltype(&::smbc_getFunctionFtruncate) ftruncate;
  decltype(&::smbc_getFunctionOpendir) opendir;
  decltype(&::smbc_getFunctionReaddir) readdir;
  decltype(&::smbc_getFunctionClosedir) closedir;
  decltype(&::smbc_getFunctionRename) rename;
  decltype(&::smbc_getFunctionUnlink) unlink;
  decltype(&::smbc_getFunctionMkdir) mkdir;
  decltype(&::smbc_getFunctionChmod) chmod;
  decltype(&::smbc_getFunctionStatVFS) statvfs;
};

library lib;
bool loaded = false;
std::string load_failure;

template <typename F>
bool find(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  if (fn == nullptr) load_failure = std::string("libsmbclient lacks ") + name;
  return fn != nullptr;
}

bool load() {
  if (loaded) return true;
  if (!load_failure.empty()) return false;
  // Never unloaded: Samba's libraries keep global state until the process ends.
  void* h = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    load_failure = "libsmbclient cannot be loaded (Debian package libsmbclient): ";
    load_failure += dlerror();
    return false;
  }
  loaded = find(h, "smbc_new_context", lib.new_context) && find(h, "smbc_init_context", lib.init_context) &&
           find(h, "smbc_free_context", lib.free_context) && find(h, "smbc_setDebug", lib.set_debug) &&
           find(h, "smbc_setLogCallback", lib.set_log_callback) &&
           find(h, "smbc_setFunctionAuthDataWithContext", lib.set_auth) &&
           find(h, "smbc_setOptionUserData", lib.set_user_data) &&
           find(h, "smbc_getOptionUserData", lib.get_user_data) && find(h, "smbc_setPort", lib.set_port) &&
           find(h, "smbc_setTimeout", lib.set_timeout) && find(h, "smbc_setOptionUseKerberos", lib.set_use_kerberos) &&
           find(h, "smbc_setOptionFallbackAfterKerberos", lib.set_fallback_after_kerberos) &&
           find(h, "smbc_setOptionNoAutoAnonymousLogin", lib.set_no_anonymous) &&
           find(h, "smbc_getFunctionOpen", lib.open) && find(h, "smbc_getFunctionRead", lib.read) &&
           find(h, "smbc_getFunctionWrite", lib.write) && find(h, "smbc_getFunctionLseek", lib.lseek) &&
           find(h, "smbc_getFunctionClose", lib.close) && find(h, "smbc_getFunctionStat", lib.stat) &&
           find(h, "smbc_getFunctionFstat", lib.fstat) && find(h, "smbc_getFunctionFtruncate", lib.ftruncate) &&
           find(h, "smbc_getFunctionOpendir", lib.opendir) && find(h, "smbc_getFunctionReaddir", lib.readdir) &&
           find(h, "smbc_getFunctionClosedir", lib.closedir) && find(h, "smbc_getFunctionRename", lib.rename) &&
           find(h, "smbc_getFunctionUnlink", lib.unlink) && find(h, "smbc_getFunctionMkdir", lib.mkdir) &&
           find(h, "smbc_getFunctionChmod", lib.chmod) && find(h, "smbc_getFunctionStatVFS", lib.statvfs);
  return loaded;
}

// What the library logs (the log callback is one for the whole process). At level 3 it
// names the server's reason for a refused login, and says little while files move.
constexpr int log_level = 3;
std::string login_reason;

// The passwords of the open sessions: a message holding one is dropped, whatever the
// library meant to say with it.
constexpr int max_sessions = 26;
const smb_login* logins[max_sessions];

// The server ports of the open sessions (0: none in that slot), and how many descriptors
// the process may have, for the cut: read by a signal handler.
volatile std::sig_atomic_t session_ports[max_sessions];
volatile std::sig_atomic_t descriptor_limit = 1024;

bool is_session_port(int port) {
  for (int i = 0; i < max_sessions; ++i) {
    if (session_ports[i] != 0 && session_ports[i] == port) return true;
  }
  return false;
}

bool holds_a_password(const char* msg) {
  for (const smb_login* who : logins) {
    if (who != nullptr && who->password[0] != '\0' && std::strstr(msg, who->password) != nullptr) return true;
  }
  return false;
}

void on_log(void*, int, const char* msg) {
  if (msg == nullptr || holds_a_password(msg)) return;
  static const char marker[] = "login failed: ";
  if (const char* at = std::strstr(msg, marker)) {
    login_reason = at + sizeof marker - 1;
    while (!login_reason.empty() && (login_reason.back() == '\n' || login_reason.back() == ' ')) {
      login_reason.pop_back();
    }
  }
}

}  // namespace

struct smb_session {
  SMBCCTX* ctx = nullptr;
  smb_location at;
  const smb_login* who = nullptr;
  int slot = -1;
};

struct smb_file {
  smb_session* s;
  SMBCFILE* f;
};

namespace {

void copy_field(char* to, int size, const char* from) {
  if (size <= 0) return;
  std::size_t n = std::strlen(from);
  if (n >= static_cast<std::size_t>(size)) n = static_cast<std::size_t>(size) - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Asked by the library whenever it connects: the login the session was opened with.
// A guest logs in without a name, which servers take as their guest account.
void give_login(SMBCCTX* ctx, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw, int pwlen) {
  auto* s = static_cast<smb_session*>(lib.get_user_data(ctx));
  if (s == nullptr) return;
  if (s->who->domain[0] != '\0') copy_field(wg, wglen, s->who->domain);
  copy_field(un, unlen, s->who->user);
  copy_field(pw, pwlen, s->who->password);
}

std::string url(smb_session* s, const std::string& path) { return smb_url_for(s->at, path); }

}  // namespace

bool smb_library_ready(std::string* why) {
  if (load()) return true;
  *why = load_failure;
  return false;
}

smb_session* smb_open_session(const smb_location& at, const smb_login& who, std::string* why) {
  if (!smb_library_ready(why)) return nullptr;
  int slot = 0;
  while (slot < max_sessions && logins[slot] != nullptr) ++slot;
  if (slot == max_sessions) {
    *why = "too many SMB sessions";
    return nullptr;
  }
  SMBCCTX* ctx = lib.new_context();
  if (ctx == nullptr) {
    *why = std::string("libsmbclient: ") + std::strerror(errno);
    return nullptr;
  }
  auto* s = new smb_session{ctx, at, &who, slot};
  logins[slot] = &who;
  // The library tries port 445 and then 139 when none is given.
  session_ports[slot] = at.port != 0 ? static_cast<int>(at.port) : 445;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    descriptor_limit = static_cast<std::sig_atomic_t>(files.rlim_cur < 65536 ? files.rlim_cur : 65536);
  }
  lib.set_debug(ctx, log_level);
  lib.set_log_callback(ctx, nullptr, on_log);
  lib.set_user_data(ctx, s);
  lib.set_auth(ctx, give_login);
  if (at.port != 0) lib.set_port(ctx, static_cast<uint16_t>(at.port));
  lib.set_use_kerberos(ctx, who.kerberos);
  // After a ticket the server does not take, the password, or a guest session when
  // there is none. A login with a name never turns into a guest one behind the user's
  // back: a wrong password is refused as such.
  lib.set_fallback_after_kerberos(ctx, true);
  lib.set_no_anonymous(ctx, who.user[0] != '\0' || who.has_password);
  if (lib.init_context(ctx) == nullptr) {
    *why = std::string("libsmbclient cannot be set up: ") + std::strerror(errno);
    smb_close_session(s);
    return nullptr;
  }
  return s;
}

void smb_close_session(smb_session* s) {
  if (s == nullptr) return;
  lib.free_context(s->ctx, 1);
  logins[s->slot] = nullptr;
  session_ports[s->slot] = 0;
  delete s;
}

void smb_set_timeout(smb_session* s, int milliseconds) { lib.set_timeout(s->ctx, milliseconds); }

void smb_cut_connections() {
  const int saved = errno;
  for (int fd = 3; fd < descriptor_limit; ++fd) {
    int type = 0;
    socklen_t type_len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    int port = 0;
    if (peer.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    } else {
      continue;
    }
    if (is_session_port(port) || (port == 139 && is_session_port(445))) shutdown(fd, SHUT_RDWR);
  }
  // The helpers' connections are in their own processes: they go with them.
  smb_stop_helpers();
  errno = saved;
}

std::string smb_login_reason() { return login_reason; }

int smb_stat(smb_session* s, const std::string& path, struct stat* st) {
  return lib.stat(s->ctx)(s->ctx, url(s, path).c_str(), st);
}

int smb_list(smb_session* s, const std::string& folder, std::vector<smb_entry>* out) {
  out->clear();
  SMBCFILE* d = lib.opendir(s->ctx)(s->ctx, url(s, folder).c_str());
  if (d == nullptr) return -1;
  errno = 0;
  while (const smbc_dirent* e = lib.readdir(s->ctx)(s->ctx, d)) {
    if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
    if (e->smbc_type != SMBC_DIR && e->smbc_type != SMBC_FILE) continue;
    out->push_back({e->name, e->smbc_type == SMBC_DIR});
  }
  int failed = errno;
  lib.closedir(s->ctx)(s->ctx, d);
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  return 0;
}

smb_file* smb_open(smb_session* s, const std::string& path, int flags, mode_t mode) {
  SMBCFILE* f = lib.open(s->ctx)(s->ctx, url(s, path).c_str(), flags, mode);
  if (f == nullptr) return nullptr;
  return new smb_file{s, f};
}

smb_file* smb_create(smb_session* s, const std::string& path) {
  return smb_open(s, path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

long smb_read(smb_file* f, void* buf, std::size_t n) {
  return static_cast<long>(lib.read(f->s->ctx)(f->s->ctx, f->f, buf, n));
}

long smb_write(smb_file* f, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t k = lib.write(f->s->ctx)(f->s->ctx, f->f, static_cast<const char*>(buf) + done, n - done);
    if (k <= 0) {
      if (k == 0) errno = ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(k);
  }
  return static_cast<long>(done);
}

int smb_fstat(smb_file* f, struct stat* st) { return lib.fstat(f->s->ctx)(f->s->ctx, f->f, st); }

long long smb_seek(smb_file* f, long long offset) {
  return static_cast<long long>(lib.lseek(f->s->ctx)(f->s->ctx, f->f, static_cast<off_t>(offset), SEEK_SET));
}

int smb_truncate(smb_file* f, long long size) {
  return lib.ftruncate(f->s->ctx)(f->s->ctx, f->f, static_cast<off_t>(size));
}

int smb_close(smb_file* f) {
  int r = lib.close(f->s->ctx)(f->s->ctx, f->f);
  int saved = errno;
  delete f;
  errno = saved;
  return r;
}

int smb_rename(smb_session* s, const std::string& from, const std::string& to) {
  return lib.rename(s->ctx)(s->ctx, url(s, from).c_str(), s->ctx, url(s, to).c_str());
}

int smb_unlink(smb_session* s, const std::string& path) { return lib.unlink(s->ctx)(s->ctx, url(s, path).c_str()); }

int smb_mkdir(smb_session* s, const std::string& path) { return lib.mkdir(s->ctx)(s->ctx, url(s, path).c_str(), 0777); }

int smb_set_read_only(smb_session* s, const std::string& path, bool read_only) {
  // The library maps a mode without any write bit to the read-only attribute.
  return lib.chmod(s->ctx)(s->ctx, url(s, path).c_str(), read_only ? 0444 : 0644);
}

int smb_statvfs(smb_session* s, const std::string& folder, smb_space* space) {
  *space = smb_space{};
  struct statvfs v {};
  std::string u = url(s, folder);
  if (lib.statvfs(s->ctx)(s->ctx, u.data(), &v) != 0) return -1;
  // Over SMB2 and SMB3 the library gives the server's sectors per unit in f_frsize and
  // its bytes per sector in f_bsize (a share of 1 MiB comes back as 1024 units of 2 x
  // 512 bytes). Some servers leave the units for the user (f_bavail) at 0 and fill only
  // the free units (f_bfree).
  unsigned long long sectors = v.f_frsize != 0 ? v.f_frsize : 1;
  space->unit = static_cast<unsigned long long>(v.f_bsize) * sectors;
  space->available = v.f_bavail != 0 ? v.f_bavail : v.f_bfree;
  space->total = v.f_blocks;
  if (space->unit == 0) *space = smb_space{};
  return 0;
}

}  // namespace dos

#if defined(__SANITIZE_ADDRESS__)
// For the leak checker of a sanitized build. Samba's libraries keep a few blocks of their
// own until the process ends: they are theirs. The libraries loaded with them leave the
// checker's walk of the threads' dynamic TLS blocks at a stale entry it faults on at the
// end of the run, so it does not walk them (which can only make it report more): what
// the C library keeps there, its last dlerror text, is said to be the C library's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtalloc.so\nleak:libsmbclient.so\nleak:_dlerror_run\nleak:_dl_exception_create\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0:use_tls=0"; }
#endif
