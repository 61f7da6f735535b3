// The point checks on OpenSSL's big numbers.
#include "update/ed25519_point.h"

#include <openssl/bn.h>

#include <memory>

namespace pemblet::update {

namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn fromLittleEndian(const unsigned char* bytes, int size) {
  return Bn(BN_lebin2bn(bytes, size, nullptr));
}

// A point in extended coordinates: x = X/Z, y = Y/Z, x y = T/Z.
struct Point {
  Bn x, y, z, t;
};

// Arithmetic on the curve for one call, in extended coordinates (no
// inversion per step). The addition law is complete on this curve (d is not
// a square): it serves for doubling and for the identity as well. Every
// operation returns false when OpenSSL fails. For one thread.
class Curve {
 public:
  Curve() : ctx_(BN_CTX_new()), p_(BN_new()), d2_(BN_new()), d_(BN_new()), sqrt_m1_(BN_new()) {
    ok_ = ctx_ && p_ && d2_ && d_ && sqrt_m1_ && init();
  }

  bool ok() const { return ok_; }

  // RFC 8032's decoding, strict: y < p, a square x^2, and no x = 0 with
  // the sign bit set.
  bool Decode(const PointEncoding& encoding, Point* out) {
    PointEncoding bytes = encoding;
    const bool sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;
    Bn y = fromLittleEndian(bytes.data(), static_cast<int>(bytes.size()));
    Bn y2 = New(), u = New(), v = New(), x2 = New(), x = New(), check = New(), exp = New();
    Bn z = New(), t = New();
    if (!y || !y2 || !u || !v || !x2 || !x || !check || !exp || !z || !t) return false;
    if (BN_cmp(y.get(), p_.get()) >= 0) return false;
    // x^2 = (y^2 - 1) / (d y^2 + 1)
    if (!BN_mod_sqr(y2.get(), y.get(), p_.get(), ctx_.get()) ||
        !BN_mod_sub(u.get(), y2.get(), BN_value_one(), p_.get(), ctx_.get()) ||
        !BN_mod_mul(v.get(), d_.get(), y2.get(), p_.get(), ctx_.get()) ||
        !BN_mod_add(v.get(), v.get(), BN_value_one(), p_.get(), ctx_.get()) ||
        !BN_mod_inverse(v.get(), v.get(), p_.get(), ctx_.get()) ||
        !BN_mod_mul(x2.get(), u.get(), v.get(), p_.get(), ctx_.get())) {
      return false;
    }
    // A root candidate x2^((p+3)/8); times sqrt(-1) when its square is -x2.
    if (!BN_copy(exp.get(), p_.get()) || !BN_add_word(exp.get(), 3) ||
        !BN_rshift(exp.get(), exp.get(), 3) ||
        !BN_mod_exp(x.get(), x2.get(), exp.get(), p_.get(), ctx_.get()) ||
        !BN_mod_sqr(check.get(), x.get(), p_.get(), ctx_.get())) {
      return false;
    }
    if (BN_cmp(check.get(), x2.get()) != 0) {
      if (!BN_mod_mul(x.get(), x.get(), sqrt_m1_.get(), p_.get(), ctx_.get()) ||
          !BN_mod_sqr(check.get(), x.get(), p_.get(), ctx_.get())) {
        return false;
      }
      if (BN_cmp(check.get(), x2.get()) != 0) return false;  // no point has this y
    }
    if (BN_is_zero(x.get()) && sign) return false;
    if ((BN_is_odd(x.get()) != 0) != sign && !BN_sub(x.get(), p_.get(), x.get())) return false;
    if (!BN_one(z.get()) || !BN_mod_mul(t.get(), x.get(), y.get(), p_.get(), ctx_.get())) {
      return false;
    }
    *out = Point{std::move(x), std::move(y), std::move(z), std::move(t)};
    return true;
  }

  // X = 0 and Y = Z.
  bool IsIdentity(const Point& a) const {
    return BN_is_zero(a.x.get()) && BN_cmp(a.y.get(), a.z.get()) == 0;
  }

  // out = a + b (out may be a or b), RFC 8032's formulas.
  bool Add(const Point& a, const Point& b, Point* out) {
    Bn ea = New(), eb = New(), ec = New(), ed = New(), s1 = New(), s2 = New();
    Point r{New(), New(), New(), New()};
    if (!ea || !eb || !ec || !ed || !s1 || !s2 || !r.x || !r.y || !r.z || !r.t) return false;
    BIGNUM* p = p_.get();
    BN_CTX* ctx = ctx_.get();
    // A = (Y1-X1)(Y2-X2), B = (Y1+X1)(Y2+X2), C = T1 2d T2, D = Z1 2 Z2
    if (!BN_mod_sub(s1.get(), a.y.get(), a.x.get(), p, ctx) ||
        !BN_mod_sub(s2.get(), b.y.get(), b.x.get(), p, ctx) ||
        !BN_mod_mul(ea.get(), s1.get(), s2.get(), p, ctx) ||
        !BN_mod_add(s1.get(), a.y.get(), a.x.get(), p, ctx) ||
        !BN_mod_add(s2.get(), b.y.get(), b.x.get(), p, ctx) ||
        !BN_mod_mul(eb.get(), s1.get(), s2.get(), p, ctx) ||
        !BN_mod_mul(ec.get(), a.t.get(), b.t.get(), p, ctx) ||
        !BN_mod_mul(ec.get(), ec.get(), d2_.get(), p, ctx) ||
        !BN_mod_mul(ed.get(), a.z.get(), b.z.get(), p, ctx) ||
        !BN_mod_add(ed.get(), ed.get(), ed.get(), p, ctx)) {
      return false;
    }
    // E = B-A, F = D-C, G = D+C, H = B+A; X3 = EF, Y3 = GH, T3 = EH, Z3 = FG
    if (!BN_mod_sub(s1.get(), eb.get(), ea.get(), p, ctx) ||   // E
        !BN_mod_sub(s2.get(), ed.get(), ec.get(), p, ctx) ||   // F
        !BN_mod_add(ed.get(), ed.get(), ec.get(), p, ctx) ||   // G
        !BN_mod_add(eb.get(), eb.get(), ea.get(), p, ctx) ||   // H
        !BN_mod_mul(r.x.get(), s1.get(), s2.get(), p, ctx) ||
        !BN_mod_mul(r.y.get(), ed.get(), eb.get(), p, ctx) ||
        !BN_mod_mul(r.t.get(), s1.get(), eb.get(), p, ctx) ||
        !BN_mod_mul(r.z.get(), s2.get(), ed.get(), p, ctx)) {
      return false;
    }
    *out = std::move(r);
    return true;
  }

  // out = k a, by doubling and adding from the top bit of k.
  bool Multiply(const BIGNUM* k, const Point& a, Point* out) {
    Point r{New(), New(), New(), New()};
    if (!r.x || !r.y || !r.z || !r.t || !BN_one(r.y.get()) || !BN_one(r.z.get())) return false;
    BN_zero(r.x.get());
    BN_zero(r.t.get());
    for (int i = BN_num_bits(k) - 1; i >= 0; --i) {
      if (!Add(r, r, &r)) return false;
      if (BN_is_bit_set(k, i) && !Add(r, a, &r)) return false;
    }
    *out = std::move(r);
    return true;
  }

 private:
  Bn New() const { return Bn(BN_new()); }

  bool init() {
    // p = 2^255 - 19; d = -121665 / 121666; sqrt(-1) = 2^((p-1)/4).
    Bn t = New(), two = New();
    if (!t || !two) return false;
    if (!BN_set_bit(p_.get(), 255) || !BN_sub_word(p_.get(), 19)) return false;
    if (!BN_set_word(t.get(), 121666) ||
        !BN_mod_inverse(t.get(), t.get(), p_.get(), ctx_.get()) ||
        !BN_set_word(d_.get(), 121665) ||
        !BN_mod_mul(d_.get(), d_.get(), t.get(), p_.get(), ctx_.get()) ||
        !BN_sub(d_.get(), p_.get(), d_.get()) ||
        !BN_mod_add(d2_.get(), d_.get(), d_.get(), p_.get(), ctx_.get())) {
      return false;
    }
    if (!BN_copy(t.get(), p_.get()) || !BN_sub_word(t.get(), 1) || !BN_rshift(t.get(), t.get(), 2) ||
        !BN_set_word(two.get(), 2) ||
        !BN_mod_exp(sqrt_m1_.get(), two.get(), t.get(), p_.get(), ctx_.get())) {
      return false;
    }
    return true;
  }

  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  Bn p_, d2_, d_, sqrt_m1_;
  bool ok_ = false;
};

// k a == identity.
bool multipleIsIdentity(Curve& curve, const Point& a, const BIGNUM* k) {
  Point r;
  return curve.Multiply(k, a, &r) && curve.IsIdentity(r);
}

}  // namespace

bool isPrimeOrderPoint(const PointEncoding& encoding) {
  Curve curve;
  Point a;
  if (!curve.ok() || !curve.Decode(encoding, &a) || curve.IsIdentity(a)) return false;
  const Bn order = fromLittleEndian(kGroupOrder.data(), static_cast<int>(kGroupOrder.size()));
  return order && multipleIsIdentity(curve, a, order.get());
}

bool isLargeOrderPoint(const PointEncoding& encoding) {
  Curve curve;
  Point a;
  if (!curve.ok() || !curve.Decode(encoding, &a)) return false;
  const Bn eight(BN_new());
  Point r;
  return eight && BN_set_word(eight.get(), 8) && curve.Multiply(eight.get(), a, &r) &&
         !curve.IsIdentity(r);
}

}  // namespace pemblet::update
