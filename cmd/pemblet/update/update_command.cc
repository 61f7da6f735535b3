#include "update/update_command.h"

#include <optional>

#include "base/context.h"
#include "base/text.h"
#include "build_info/version.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "net/http.h"
#include "port/port.h"
#include "update/channel.h"
#include "update/install.h"
#include "update/restart.h"

#ifndef PEMBLET_SERVICE_ORIGIN
#error "PEMBLET_SERVICE_ORIGIN must be set by the build"
#endif
#ifndef PEMBLET_SELF_UPDATE
#error "PEMBLET_SELF_UPDATE must be set by the build"
#endif
#ifndef PEMBLET_UPDATE_KEYS
#error "PEMBLET_UPDATE_KEYS must be set by the build"
#endif

namespace pemblet {

namespace update {

namespace {

// One request of a run, connecting, redirects and the whole body included.
constexpr base::Duration kRequestLimit = 120 * base::kSecond;

constexpr char kPackageManaged[] =
    "此安装由系统的软件包管理器负责更新，pemblet update 已停用；请通过软件包管理器升级";

// Every symbolic link in `path` resolved, to the final file.
base::Result<std::string> resolveLinks(const std::string& path) {
  std::string resolved;
  if (int code = port::RealPath(path, &resolved)) return base::Error::Os("realpath " + path, code);
  return resolved;
}

// The lock file of updates of `target`: hidden beside it.
std::string lockPath(const std::string& target) {
  const size_t slash = target.find_last_of(port::PathSeparators());
  return dirName(target) + "/." + target.substr(slash + 1) + ".update-lock";
}

// The lock of one installation, taken at construction and released (its
// file removed) by Release or at the end of the scope. For one thread.
class InstallLock {
 public:
  InstallLock(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    base::Result<int> fd = fs_.Lock(path_);
    if (!fd.ok()) return;  // no lock to be had here: nothing to release
    fd_ = *fd;
    held_elsewhere_ = fd_ == kLockHeld;
  }
  ~InstallLock() { Release(); }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool HeldElsewhere() const { return held_elsewhere_; }
  void Release() {
    if (fd_ != kLockHeld) fs_.Unlock(path_, fd_);
    fd_ = kLockHeld;
  }

 private:
  FileSystem& fs_;
  std::string path_;
  int fd_ = kLockHeld;
  bool held_elsewhere_ = false;
};

// The checksum list, fetched with its signature and checked against the
// trusted keys. An error's text is the whole message for standard error.
base::Result<std::string> fetchSignedList(const base::Context& ctx,
                                          const base::http::Client& client,
                                          const std::string& base_url,
                                          const std::vector<PublicKey>& keys) {
  base::Result<std::string> sums =
      fetchUpdateText(ctx, client, base_url + "/sha256sums.txt", kChecksumListLimit);
  if (!sums.ok()) {
    return base::Error::New("下载校验文件失败：" + base::TerminalSafe(sums.error().Text()));
  }
  // The list is trusted only once a trusted key is known to have signed
  // exactly these bytes; until then nothing is read from it.
  base::Result<std::string> sig_text =
      fetchUpdateText(ctx, client, base_url + "/" + kSignatureFileName, kSignatureFileLimit);
  if (!sig_text.ok()) {
    return base::Error::New("下载签名文件失败：" + base::TerminalSafe(sig_text.error().Text()));
  }
  base::Result<Signature> signature = readSignatureFile(*sig_text);
  if (!signature.ok()) return base::Error::New("签名文件无效：" + signature.error().Text());
  if (!signedByAny(*sums, *signature, keys)) {
    return base::Error::New(
        "签名验证失败：sha256sums.txt 不是由受信任的密钥签名，或签名后已被改动");
  }
  return sums;
}

}  // namespace

base::Result<std::string> SystemHost::ExecutablePath() {
  std::string path;
  if (port::Failure f = port::ExecutablePath(&path)) {
    return base::Error::FromSystem(std::move(f.call), f.code);
  }
  return path;
}

base::Error SystemHost::RestartMonitor() { return restartSystemdMonitor(); }

base::Result<UpdateSettings> buildUpdateSettings() {
  static const base::Result<std::vector<PublicKey>> keys = parsePublicKeys(PEMBLET_UPDATE_KEYS);
  if (!keys.ok()) return keys.error();
  return UpdateSettings{PEMBLET_SERVICE_ORIGIN, std::string(port::BuildOS()),
                        std::string(port::BuildArch()), PEMBLET_SELF_UPDATE != 0, *keys};
}

std::string_view updateCommandSummary(bool self_update) {
  return self_update ? "检查并安装 CLI 更新" : "已停用：此安装由软件包管理器更新";
}

std::string_view updateCommandSummary() { return updateCommandSummary(PEMBLET_SELF_UPDATE != 0); }

int runUpdate(const std::vector<std::string>& args, cli::Output& out, cli::Output& err,
              const UpdateSettings& settings, Host& host) {
  bool check = false;
  bool force = false;
  bool restart = false;
  std::string usage = "用法：pemblet update [选项]";
  if (!settings.self_update) usage += std::string("\n") + kPackageManaged;
  cli::FlagSet flags("update", usage, err);
  flags.Bool("check", &check, false, "只检查是否有新版本");
  flags.Bool("force", &force, false, "即使版本相同也重新安装");
  flags.Bool("restart-service", &restart, false, "更新后重启 pemblet-agent（仅 Linux）");
  switch (flags.Parse(args)) {
    case cli::FlagSet::Outcome::kHelp: return kExitOK;
    case cli::FlagSet::Outcome::kError: return kExitUsage;
    case cli::FlagSet::Outcome::kOk: break;
  }
  if (!settings.self_update) {
    err << kPackageManaged << "\n";
    return kExitUsage;
  }
  if (!flags.Args().empty()) {
    err << "update 不接受位置参数\n";
    return kExitUsage;
  }
  if (check && (force || restart)) {
    err << "--check 不能与 --force 或 --restart-service 同时使用\n";
    return kExitUsage;
  }
  if (restart && settings.os != "linux") {
    err << "--restart-service 仅支持 Linux\n";
    return kExitUsage;
  }
  base::Result<std::string> artefact = updateBinaryName(settings.os, settings.arch);
  if (!artefact.ok()) {
    err << artefact.error().Text() << "\n";
    return kExitUsage;
  }

  // From here on the channel is reached.
  const base::http::Client client(kRequestLimit);
  const base::Context ctx = base::Context::Background();
  const std::string base_url = updateBaseURL(settings.origin);

  base::Result<std::string> version_text =
      fetchUpdateText(ctx, client, base_url + "/version.txt", kVersionFileLimit);
  if (!version_text.ok()) {
    err << "检查更新失败：" << base::TerminalSafe(version_text.error().Text()) << "\n";
    return kExitFailed;
  }
  const std::optional<std::string> latest = publishedVersion(*version_text);
  if (!latest) {
    err << "检查更新失败：服务端版本号无效\n";
    return kExitFailed;
  }
  // A build that trusts keys takes the version text only once the signed
  // list vouches for its bytes; the list then serves the install as well.
  std::optional<std::string> sums;
  if (!settings.trusted_keys.empty()) {
    base::Result<std::string> signed_sums =
        fetchSignedList(ctx, client, base_url, settings.trusted_keys);
    if (!signed_sums.ok()) {
      err << signed_sums.error().Text() << "\n";
      return kExitFailed;
    }
    if (base::Error failed = checkVersionFile(*signed_sums, *version_text)) {
      err << "版本文件校验失败：" << failed.Text() << "\n";
      return kExitFailed;
    }
    sums = std::move(*signed_sums);
  }

  const std::string current(version);
  // The channel chose this text: shown with controls escaped.
  const std::string shown_latest = base::TerminalSafe(*latest);
  const bool same = *latest == current;
  if (check) {
    if (same) {
      out << "当前已是最新版本：" << current << "\n";
    } else {
      out << "发现新版本：" << shown_latest << "（当前 " << current << "）\n运行 pemblet update 安装\n";
    }
    return kExitOK;
  }
  if (same && !force) {
    out << "当前已是最新版本：" << current << "\n";
    return kExitOK;
  }

  if (!sums) {
    base::Result<std::string> fetched =
        fetchUpdateText(ctx, client, base_url + "/sha256sums.txt", kChecksumListLimit);
    if (!fetched.ok()) {
      err << "下载校验文件失败：" << base::TerminalSafe(fetched.error().Text()) << "\n";
      return kExitFailed;
    }
    sums = std::move(*fetched);
  }
  base::Result<std::string> want = checksumForBinary(*sums, *artefact);
  if (!want.ok()) {
    err << "校验文件无效：" << want.error().Text() << "\n";
    return kExitFailed;
  }
  base::Result<std::string> exe = host.ExecutablePath();
  if (!exe.ok()) {
    err << "无法确定当前程序路径：" << exe.error().Text() << "\n";
    return kExitFailed;
  }
  base::Result<std::string> target = resolveLinks(*exe);
  if (!target.ok()) {
    err << "无法解析当前程序路径：" << target.error().Text() << "\n";
    return kExitFailed;
  }

  // One installation of an executable at a time: runs that overlapped
  // would swap files under each other's feet. Where no lock can be made (a
  // folder that takes no new file) the run goes on, and the download
  // reports the folder as it is.
  FileSystem& fs = host.Files();
  InstallLock lock(fs, lockPath(*target));
  if (lock.HeldElsewhere()) {
    err << "无法更新：另一个 pemblet update 正在更新 " << base::TerminalSafe(*target) << "\n";
    return kExitFailed;
  }

  out << "正在下载 pemblet " << shown_latest << "（" << settings.os << "/" << settings.arch
      << "）...\n";
  out.Flush();
  base::Result<DownloadedFile> file =
      downloadUpdateBinary(ctx, client, base_url + "/" + *artefact, *target, fs);
  if (!file.ok()) {
    err << "下载更新失败：" << base::TerminalSafe(file.error().Text()) << "\n";
    return kExitFailed;
  }
  if (file->digest != *want) {
    (void)fs.Remove(file->path);
    err << "更新校验失败：期望 " << *want << "，实际 " << file->digest << "\n";
    return kExitFailed;
  }
  if (base::Error failed = replaceExecutable(*target, file->path, fs)) {
    (void)fs.Remove(file->path);
    err << "安装更新失败：" << failed.Text() << "\n";
    if (isPermissionError(failed)) err << "请尝试使用 sudo pemblet update\n";
    return kExitFailed;
  }
  lock.Release();
  out << "更新完成：" << current << " → " << shown_latest << "\n";
  if (!restart) return kExitOK;
  out.Flush();
  if (base::Error failed = host.RestartMonitor()) {
    err << "CLI 已更新，但重启 pemblet-agent 失败：" << failed.Text() << "\n";
    return kExitFailed;
  }
  out << "pemblet-agent 已重启\n";
  return kExitOK;
}

}  // namespace update

int runUpdateCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                     cli::Output& err) {
  base::Result<update::UpdateSettings> settings = update::buildUpdateSettings();
  if (!settings.ok()) {
    // The build checks its keys when it is configured; this is a safeguard.
    err << "更新签名公钥无效：" << settings.error().Text() << "\n";
    return kExitUsage;
  }
  update::SystemHost host;
  return update::runUpdate(args, out, err, *settings, host);
}

}  // namespace pemblet
