// The point checks on libgcrypt's numbers (gcry_mpi) and the Ed25519
// curve's points (gcry_mpi_ec). The decoding is the program's own, as
// strict as RFC 8032's (the library's own decoder is laxer); the multiples
// are the library's.
#include "update/ed25519_point.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "update/gcrypt_windows.h"

namespace pemblet::update {

namespace {

struct MpiFree {
  void operator()(gcry_mpi_t n) const { gcry_mpi_release(n); }
};
struct PointFree {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;
using Point = std::unique_ptr<gcry_mpi_point, PointFree>;

Mpi newMpi() { return Mpi(gcry_mpi_new(0)); }

Mpi fromWord(unsigned long w) { return Mpi(gcry_mpi_set_ui(nullptr, w)); }

// The number of a little-endian byte string; empty on failure.
Mpi fromLittleEndian(const unsigned char* bytes, size_t size) {
  unsigned char big_endian[32];
  std::reverse_copy(bytes, bytes + size, big_endian);
  gcry_mpi_t n = nullptr;
  if (gcry_mpi_scan(&n, GCRYMPI_FMT_USG, big_endian, size, nullptr) != 0) return nullptr;
  return Mpi(n);
}

// Arithmetic on the curve for one call. Every operation returns false when
// the library fails. For one thread.
class Curve {
 public:
  Curve() { ok_ = gcryptReady() && init(); }

  bool ok() const { return ok_; }

  // RFC 8032's decoding, strict: y < p, a square x^2, and no x = 0 with
  // the sign bit set.
  bool Decode(const PointEncoding& encoding, Point* out) const {
    PointEncoding bytes = encoding;
    const bool sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;
    const Mpi y = fromLittleEndian(bytes.data(), bytes.size());
    const Mpi one = fromWord(1), three = fromWord(3);
    const Mpi y2 = newMpi(), u = newMpi(), v = newMpi(), x2 = newMpi(), x = newMpi(),
              check = newMpi(), exp = newMpi();
    if (!y || !one || !three || !y2 || !u || !v || !x2 || !x || !check || !exp) return false;
    const gcry_mpi_t p = p_.get();
    if (gcry_mpi_cmp(y.get(), p) >= 0) return false;
    // x^2 = (y^2 - 1) / (d y^2 + 1)
    gcry_mpi_mulm(y2.get(), y.get(), y.get(), p);
    gcry_mpi_subm(u.get(), y2.get(), one.get(), p);
    gcry_mpi_mulm(v.get(), d_.get(), y2.get(), p);
    gcry_mpi_addm(v.get(), v.get(), one.get(), p);
    if (gcry_mpi_invm(v.get(), v.get(), p) == 0) return false;
    gcry_mpi_mulm(x2.get(), u.get(), v.get(), p);
    // A root candidate x2^((p+3)/8); times sqrt(-1) when its square is -x2.
    gcry_mpi_add(exp.get(), p, three.get());
    gcry_mpi_rshift(exp.get(), exp.get(), 3);
    gcry_mpi_powm(x.get(), x2.get(), exp.get(), p);
    gcry_mpi_mulm(check.get(), x.get(), x.get(), p);
    if (gcry_mpi_cmp(check.get(), x2.get()) != 0) {
      gcry_mpi_mulm(x.get(), x.get(), sqrt_m1_.get(), p);
      gcry_mpi_mulm(check.get(), x.get(), x.get(), p);
      if (gcry_mpi_cmp(check.get(), x2.get()) != 0) return false;  // no point has this y
    }
    const bool x_zero = gcry_mpi_cmp_ui(x.get(), 0) == 0;
    if (x_zero && sign) return false;
    if ((gcry_mpi_test_bit(x.get(), 0) != 0) != sign) gcry_mpi_sub(x.get(), p, x.get());
    Point point(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
    if (!point) return false;
    *out = std::move(point);
    return true;
  }

  // x = 0 and y = 1 (an Edwards curve has no point at infinity).
  bool IsIdentity(const gcry_mpi_point_t a) const {
    const Mpi x = newMpi(), y = newMpi();
    if (!x || !y || gcry_mpi_ec_get_affine(x.get(), y.get(), a, ctx_.get()) != 0) return false;
    gcry_mpi_mod(x.get(), x.get(), p_.get());
    gcry_mpi_mod(y.get(), y.get(), p_.get());
    return gcry_mpi_cmp_ui(x.get(), 0) == 0 && gcry_mpi_cmp_ui(y.get(), 1) == 0;
  }

  // out = k a. For Edwards curves the library doubles and adds over every
  // bit of k, which it does not reduce by the group order: [L]P is the
  // identity only for a point of prime order.
  bool Multiply(const gcry_mpi_t k, const gcry_mpi_point_t a, Point* out) const {
    Point r(gcry_mpi_point_new(0));
    if (!r) return false;
    gcry_mpi_ec_mul(r.get(), k, a, ctx_.get());
    *out = std::move(r);
    return true;
  }

 private:
  bool init() {
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) return false;
    ctx_.reset(ctx);
    // p = 2^255 - 19; d = -121665 / 121666; sqrt(-1) = 2^((p-1)/4).
    p_ = newMpi();
    d_ = newMpi();
    sqrt_m1_ = newMpi();
    const Mpi t = fromWord(121666), two = fromWord(2), e = newMpi();
    if (!p_ || !d_ || !sqrt_m1_ || !t || !two || !e) return false;
    gcry_mpi_set_bit(p_.get(), 255);
    gcry_mpi_sub_ui(p_.get(), p_.get(), 19);
    if (gcry_mpi_invm(t.get(), t.get(), p_.get()) == 0) return false;
    gcry_mpi_mul_ui(d_.get(), t.get(), 121665);
    gcry_mpi_mod(d_.get(), d_.get(), p_.get());
    gcry_mpi_sub(d_.get(), p_.get(), d_.get());
    gcry_mpi_sub_ui(e.get(), p_.get(), 1);
    gcry_mpi_rshift(e.get(), e.get(), 2);
    gcry_mpi_powm(sqrt_m1_.get(), two.get(), e.get(), p_.get());
    return true;
  }

  std::unique_ptr<gcry_context, CtxFree> ctx_;
  Mpi p_, d_, sqrt_m1_;
  bool ok_ = false;
};

// k a == identity.
bool multipleIsIdentity(const Curve& curve, const gcry_mpi_point_t a, const gcry_mpi_t k) {
  Point r;
  return curve.Multiply(k, a, &r) && curve.IsIdentity(r.get());
}

}  // namespace

bool isPrimeOrderPoint(const PointEncoding& encoding) {
  Curve curve;
  Point a;
  if (!curve.ok() || !curve.Decode(encoding, &a) || curve.IsIdentity(a.get())) return false;
  const Mpi order = fromLittleEndian(kGroupOrder.data(), kGroupOrder.size());
  return order && multipleIsIdentity(curve, a.get(), order.get());
}

bool isLargeOrderPoint(const PointEncoding& encoding) {
  Curve curve;
  Point a;
  if (!curve.ok() || !curve.Decode(encoding, &a)) return false;
  const Mpi eight = fromWord(8);
  return eight && !multipleIsIdentity(curve, a.get(), eight.get());
}

}  // namespace pemblet::update
