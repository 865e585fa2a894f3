# Installs the Debian packages that the build, the tests or the benchmarks need.
# Sourced by scripts/run and scripts/test: bravel_need PACKAGE...
bravel_need() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    # No package's service is started by the install: openssh-server and samba are there
    # for the tests' own SFTP and SMB servers, which they start on loopback ports of their own.
    local policy=/usr/sbin/policy-rc.d made_policy="" rc=0
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
    fi
    apt-get update -qq </dev/null || rc=$?
    [ "$rc" -ne 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null || rc=$?
    [ -z "$made_policy" ] || rm -f "$policy"
    return "$rc"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# pkg-config and libncurses-dev: the terminal's description through libtinfo.
# libsmbclient-dev: the header of libsmbclient, which the program loads for SMB drives.
# dpkg-dev: dpkg-buildflags, the hardening of a release build (cmake/hardening.cmake).
BRAVEL_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libncurses-dev libsmbclient-dev dpkg-dev)
# dpkg-dev (cpack's dependency list), lintian, mandoc, man-db and file: scripts/check-package.
# ncurses-term: terminfo entries such as xterm-16color for the palette tests; strace: the
# system calls of a headless run (no pauses).
# openssh-server, openssh-client, sshfs and fuse3: drive F: on a real SFTP share (tests/e2e/network_drive_test.cpp).
# openssh-sftp-server: OpenSSH's SFTP server run on a connection's pipes (tests/dos/sftp_*_test.cpp).
# btrfs-progs and xfsprogs: loop-mounted file systems that clone (tests/e2e/clone_test.cpp).
# samba (smbd) and samba-common-bin (smbpasswd): the tests' own SMB server (tests/e2e/smb_server.h).
# acl, attr and e2fsprogs: ACLs, extended attributes and a loop-mounted ext4 for the tests of
# replacing files (setfacl, getfattr, setfattr, mkfs.ext4; tests/e2e/carried_test.cpp).
BRAVEL_TEST_PACKAGES=(libgtest-dev pkg-config libvterm-dev dpkg-dev lintian mandoc man-db file
  openssh-server openssh-client openssh-sftp-server sshfs fuse3 btrfs-progs xfsprogs ncurses-term strace
  samba samba-common-bin acl attr e2fsprogs)
# scripts/fuzz: clang with its libFuzzer and sanitizer runtimes (only recommended by clang);
# pkg-config and libsmbclient-dev: the path fuzzer links the whole DOS layer, SMB drives included.
BRAVEL_FUZZ_PACKAGES=(cmake ninja-build clang libclang-rt-dev pkg-config libsmbclient-dev)
# bench/run: the benchmark library, strace (system calls), valgrind (instructions per
# block), time (peak memory), python3 (its pseudo-terminal reader), rsync (a contender),
# btrfs-progs and xfsprogs (loop-mounted images), openssh-server, openssh-client, sshfs
# and fuse3 (the SFTP share), samba, samba-common-bin and smbclient (the SMB share and its
# own client to compare with); hyperfine (start time) is used when it can be had.
# bench/scale: dpkg-dev (dpkg-buildflags, the package's hardening flags).
# bench/sftp: vde2 (vde_switch and wirefilter: a link of 20 ms between two network
# namespaces, where the kernel has no netem), iproute2 and util-linux (ip netns, nsenter).
BRAVEL_BENCH_PACKAGES=(libbenchmark-dev strace valgrind time python3 rsync btrfs-progs xfsprogs
  openssh-server openssh-client sshfs fuse3 samba samba-common-bin smbclient dpkg-dev vde2 iproute2
  util-linux)
# bench/crash/run: libfuse3-dev and fuse3 (its block-write logger), xfsprogs and e2fsprogs
# (the images, their checks and the reflinked work space), strace (the cost of each sync),
# python3 (the replay), libbenchmark-dev (the bench build it configures).
BRAVEL_CRASH_PACKAGES=(libbenchmark-dev libfuse3-dev fuse3 xfsprogs e2fsprogs strace python3)
