#include "update/install.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/random.h"
#include "base/text.h"
#include "update/channel.h"

namespace pemblet::update {

namespace {

// Names tried before the temporary file's creation gives up.
constexpr int kCreateAttempts = 100;

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 over the bytes given to Update, in order.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void Update(std::string_view data) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
  }
  base::Result<std::string> Final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) {
      return base::Error::New("SHA-256 计算失败");
    }
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx_;
  bool ok_ = false;
};

const base::OsError* osError(const base::Error& err) { return err.Find<base::OsError>(); }

// Whether a failed link means that the file system offers no hard links
// (rather than that this one was refused).
bool linkUnsupported(const base::Error& err) {
  const base::OsError* os = osError(err);
  if (os == nullptr) return false;
  switch (os->Code()) {
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
    case EMLINK:
    case EXDEV:
      return true;
    default:
      return false;
  }
}

// The temporary file of one download: created exclusively under a fresh
// name, closed and removed on every way out until Keep.
class TempFile {
 public:
  explicit TempFile(FileSystem& fs) : fs_(fs) {}
  ~TempFile() {
    if (kept_ || path_.empty()) return;
    if (fd_ >= 0) (void)fs_.Close(fd_);
    (void)fs_.Remove(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  base::Error Create(const std::string& dir) {
    base::Error last;
    for (int i = 0; i < kCreateAttempts; ++i) {
      base::Result<std::string> random = base::SecureRandomBytes(8);
      if (!random.ok()) return random.error();
      const std::string path = dir + "/" + kTempPrefix + base::HexEncode(*random);
      base::Result<int> fd = fs_.CreateExclusive(path);
      if (fd.ok()) {
        path_ = path;
        fd_ = *fd;
        return {};
      }
      last = fd.error();
      const base::OsError* os = osError(last);
      if (os == nullptr || os->Code() != EEXIST) return last;
    }
    return last;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  base::Error Close() {
    const int fd = fd_;
    fd_ = -1;
    return fs_.Close(fd);
  }
  std::string Keep() {
    kept_ = true;
    return path_;
  }

 private:
  FileSystem& fs_;
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

port::FileMode newFileMode(const base::Result<port::FileMode>& target_mode) {
  if (!target_mode.ok()) return 0755;
  port::FileMode mode = *target_mode & 0777;
  if ((mode & 0111) == 0) mode |= 0755;
  return mode;
}

base::Result<DownloadedFile> downloadUpdateBinary(const base::Context& ctx,
                                                  const base::http::Client& client,
                                                  const std::string& url,
                                                  const std::string& target, FileSystem& fs) {
  const std::string dir = dirName(target);
  TempFile file(fs);
  Sha256 hash;
  base::Error create_error;

  base::http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back({"User-Agent", updaterUserAgent()});
  req.body_limit = static_cast<size_t>(kMaxArtefactSize);
  // The file is made only once the reply is known to be a 200.
  req.accept_body = [&](int status) {
    if (status != 200) return false;
    create_error = file.Create(dir);
    return !create_error;
  };
  // Each piece of libcurl's receive buffer goes to the file first, then to
  // the hash; the limit + 1 cap is applied before the sink sees a byte.
  req.body_sink = [&](std::string_view chunk) -> base::Error {
    if (base::Error err = fs.Write(file.fd(), chunk)) return err;
    hash.Update(chunk);
    return {};
  };

  base::Result<base::http::Response> resp = client.Do(ctx, req);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::Error::New("HTTP " + std::to_string(resp->status));
  if (create_error) return base::Error::Wrap("无法在安装目录创建临时文件: %w", create_error);
  if (resp->body_error) return resp->body_error;
  if (resp->too_large) return base::Error::New("更新文件过大");
  if (base::Error err = fs.Sync(file.fd())) return err;
  if (base::Error err = file.Close()) return err;
  if (base::Error err = fs.Chmod(file.path(), newFileMode(fs.Mode(target)))) return err;
  base::Result<std::string> digest = hash.Final();
  if (!digest.ok()) return digest.error();
  return DownloadedFile{file.Keep(), std::move(*digest)};
}

base::Error replaceExecutable(const std::string& target, const std::string& new_file,
                              FileSystem& fs) {
  const std::string backup = target + ".old";
  if (base::Error err = fs.Remove(backup)) {
    const base::OsError* os = osError(err);
    if (os == nullptr || !os->NotExist()) return base::Error::Wrap("无法清理上次更新文件: %w", err);
  }
  // A second link keeps the target in place while the backup exists, so
  // that the rename below replaces it in one step. Without links the
  // target moves aside, and for a moment no file stands at its path.
  bool linked = true;
  if (base::Error err = fs.Link(target, backup)) {
    if (!linkUnsupported(err)) return base::Error::Wrap("无法备份当前程序: %w", err);
    linked = false;
    if (base::Error moved = fs.Rename(target, backup)) {
      return base::Error::Wrap("无法备份当前程序: %w", moved);
    }
  }
  if (base::Error err = fs.Rename(new_file, target)) {
    // Roll back: the old file is the target again and no backup stays.
    if (linked) {
      (void)fs.Remove(backup);
    } else {
      (void)fs.Rename(backup, target);
    }
    return base::Error::Wrap("无法替换当前程序: %w", err);
  }
  (void)fs.SyncDir(dirName(target));
  (void)fs.Remove(backup);
  return {};
}

}  // namespace pemblet::update
