#include "update/install.h"

#include <cerrno>
#include <optional>

#include "base/random.h"
#include "base/text.h"
#include "update/channel.h"
#include "update/sha256.h"

namespace pemblet::update {

namespace {

// Names tried before the temporary file's creation gives up.
constexpr int kCreateAttempts = 100;

const base::OsError* osError(const base::Error& err) { return err.Find<base::OsError>(); }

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

}  // namespace pemblet::update
