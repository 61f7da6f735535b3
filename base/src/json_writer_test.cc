/*
 * Checks the writer's output case by case. The tests cover how AppendString escapes and how
 * AppendNumber lays out doubles, fed as exact bit patterns and read back through the reader. They
 * also cover how AppendValue sorts names, writes every number as a double and leaves its output
 * untouched on failure, and how ObjectWriter writes members in call order.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "json_testing.h"

namespace base::json {
namespace {

// The expected strings come from a reference encoder that escapes for HTML
// and writes \b and \f in their short forms.
TEST(AppendString, EscapesForSafeEmbedding) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"<script>alert('x')&</script>", "\"\\u003cscript\\u003ealert('x')\\u0026\\u003c/script\\u003e\""},
      {"\342\200\250|\342\200\251", "\"\\u2028|\\u2029\""},
      {"a\377b", "\"a\\ufffdb\""},
      {"\344\270", "\"\\ufffd\\ufffd\""},
      {std::string_view("\000\001\037\177", 4), "\"\\u0000\\u0001\\u001f\177\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\010\014\012\015\011", "\"\\b\\f\\n\\r\\t\""},
      {"中文😀", "\"中文😀\""},
      {"\355\240\200", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\357\277\275", "\"\357\277\275\""},
      {"\302\205\302\240\342\200\213", "\"\302\205\302\240\342\200\213\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    AppendString(out, c.in);
    EXPECT_EQ(out, "prefix:" + std::string(c.want)) << "input " << c.in;
  }
}

// Expected texts from a reference encoder that lays numbers out as
// ECMAScript does (the shortest digits that read back to the same double).
TEST(AppendNumber, WritesShortestEcmaScriptForm) {
  // bits holds a double's exact bit pattern, copied into v with memcpy, so each case tests one
  // known double without going through decimal parsing. The edges of the layout are visible here:
  // 0.000001 still prints with leading zeros while 9.99e-7 takes an exponent, and 1e+20 is written
  // in full while 1e+21 is not.
  const struct {
    uint64_t bits;
    std::string_view want;
  } cases[] = {
      {0x0000000000000000ULL, "0"},  // 0
      {0x3ff0000000000000ULL, "1"},  // 1
      {0xbff0000000000000ULL, "-1"},  // -1
      {0x3fb999999999999aULL, "0.1"},  // 0.1
      {0xbfe0000000000000ULL, "-0.5"},  // -0.5
      {0x4059000000000000ULL, "100"},  // 100
      {0x405edd2f1a9fbe77ULL, "123.456"},  // 123.456
      {0x4415af1d78b58c40ULL, "100000000000000000000"},  // 1e+20
      {0x444b1ae4d6e2ef50ULL, "1e+21"},  // 1e+21
      {0xc44b1ae4d6e2ef50ULL, "-1e+21"},  // -1e+21
      {0x441ac53a7e04bcdaULL, "123456789012345680000"},  // 1.2345678901234568e+20
      {0x3e7ad7f29abcaf48ULL, "1e-7"},  // 1e-07
      {0x3e8421f5f40d8376ULL, "1.5e-7"},  // 1.5e-07
      {0x3eb0c6f7a0b5ed8dULL, "0.000001"},  // 1e-06
      {0x3eb92a737110e454ULL, "0.0000015"},  // 1.5e-06
      {0x3eb4b3fd5942cd96ULL, "0.000001234"},  // 1.234e-06
      {0x3eb0c2ac1dbbe3d8ULL, "9.99e-7"},  // 9.99e-07
      {0x0000000000000001ULL, "5e-324"},  // 5e-324
      {0x7fefffffffffffffULL, "1.7976931348623157e+308"},  // 1.7976931348623157e+308
      {0x4340000000000000ULL, "9007199254740992"},  // 9.007199254740992e+15
      {0x54b249ad2594c37dULL, "1e+100"},  // 1e+100
      {0x3efa36e2eb1c432dULL, "0.000025"},  // 2.5e-05
      {0x4132d68700000000ULL, "1234567"},  // 1.234567e+06
      {0x3fd3333333333333ULL, "0.3"},  // 0.3
      {0x3fe5555555555555ULL, "0.6666666666666666"},  // 0.6666666666666666
      {0x430c6bf526340000ULL, "1000000000000000"},  // 1e+15
      {0x4341c37937e08000ULL, "10000000000000000"},  // 1e+16
      {0x4376345785d8a000ULL, "100000000000000000"},  // 1e+17
      {0x43e56a95319d63e1ULL, "12345678901234567000"},  // 1.2345678901234567e+19
      {0x4011666666666666ULL, "4.35"},  // 4.35
      {0x3ee4f8b588e368f1ULL, "0.00001"},  // 1e-05
      {0x759e421e454dfff3ULL, "3.634632067643165e+258"},  // 3.634632067643165e+258
      {0x1da206eeaa152218ULL, "6.114173596961556e-166"},  // 6.114173596961556e-166
      {0x9ee5c9ad1a6d4bd6ULL, "-7.748642838047834e-160"},  // -7.748642838047834e-160
      {0x74ae11bf994b1e03ULL, "1.1022753887809113e+254"},  // 1.1022753887809113e+254
      {0xd95fc844bc6e790aULL, "-3.2827934910655377e+122"},  // -3.2827934910655377e+122
      {0x12b53cf4ccbf74d1ULL, "1.5041080291381126e-218"},  // 1.5041080291381126e-218
      {0x2d56e84000cd61f5ULL, "2.8113429115203257e-90"},  // 2.8113429115203257e-90
      {0x2bdd01665c380962ULL, "2.1217845994156893e-97"},  // 2.1217845994156893e-97
      {0x02d981b87214fcb3ULL, "6.2402053867670005e-295"},  // 6.2402053867670005e-295
      {0xd4ae3f3c1828849cULL, "-8.269724514238753e+99"},  // -8.269724514238753e+99
      {0x3abac37cbdec6671ULL, "8.647792723664556e-26"},  // 8.647792723664556e-26
      {0xb1c969512f5ec526ULL, "-7.363758028347277e-69"},  // -7.363758028347277e-69
      {0x128de2fa91462f2fULL, "2.6457585101625307e-219"},  // 2.6457585101625307e-219
      {0x6ca44cf2ca4ef700ULL, "2.1869323883687963e+215"},  // 2.1869323883687963e+215
      {0x12b2c47774570d1cULL, "1.329132787919375e-218"},  // 1.329132787919375e-218
      {0x970addd8077b5a61ULL, "-1.1231692494820505e-197"},  // -1.1231692494820505e-197
      {0xd90c56f026608fbbULL, "-9.147491692891379e+120"},  // -9.147491692891379e+120
      {0x6fd16f2e0935e78bULL, "4.229228169083778e+230"},  // 4.229228169083778e+230
      {0x6d156b4ddf682632ULL, "2.953515543532743e+217"},  // 2.953515543532743e+217
      {0x90a72c4e552224c5ULL, "-1.910543270301276e-228"},  // -1.910543270301276e-228
      {0x78dd001c53302c5fULL, "1.5688468207826527e+274"},  // 1.5688468207826527e+274
      {0x2794c4b2d5e7d492ULL, "5.147350980203335e-118"},  // 5.147350980203335e-118
      {0x66ae711305ad50d1ULL, "4.139197844428462e+186"},  // 4.139197844428462e+186
      {0x803c72a7e1eab0d6ULL, "-1.582465529393064e-307"},  // -1.582465529393064e-307
      {0xbac2a7f03a579d80ULL, "-1.2056163461754334e-25"},  // -1.2056163461754334e-25
      {0xbab865a10429fdd0ULL, "-7.883092036450512e-26"},  // -7.883092036450512e-26
      {0x3acbdf0c647949feULL, "1.8011394387251359e-25"},  // 1.8011394387251359e-25
      {0x3f721e89e7db25a3ULL, "0.00442365521821256"},  // 0.00442365521821256
      {0x42c351d4088447caULL, "42484341213327.58"},  // 4.248434121332758e+13
      {0x41e78eb0ad9e212cULL, "3161818476.9415493"},  // 3.1618184769415493e+09
      {0xbbb2c41f0ceab00eULL, "-3.973875992139338e-21"},  // -3.973875992139338e-21
      {0xc0b71f591a051194ULL, "-5919.348053280632"},  // -5919.348053280632
      {0x421a608a3195a9f1ULL, "28322204773.41596"},  // 2.832220477341596e+10
      {0x3cc6e2984a565014ULL, "6.351901301265139e-16"},  // 6.351901301265139e-16
      {0xbec9161c646147b1ULL, "-0.0000029905284320364"},  // -2.9905284320364e-06
      {0xbdb8d28df664ca36ULL, "-2.2575912840209095e-11"},  // -2.2575912840209095e-11
      {0x42c58adad0a8f7a5ULL, "47372241555951.29"},  // 4.737224155595129e+13
      {0x416d142f8680da62ULL, "15245692.203229133"},  // 1.5245692203229133e+07
      {0xc07383b4b3b69546ULL, "-312.2316167003777"},  // -312.2316167003777
      {0xbb63fc223dc649f3ULL, "-1.322489579203448e-22"},  // -1.322489579203448e-22
      {0x3bfd74045ef50474ULL, "9.979129506998386e-20"},  // 9.979129506998386e-20
      {0x4027acd364252844ULL, "11.83755028680401"},  // 11.83755028680401
      {0x3dfcaafb7dfa5407ULL, "4.171728500648077e-10"},  // 4.171728500648077e-10
      {0x4248d49c80da74c2ULL, "213292482996.91217"},  // 2.1329248299691217e+11
      {0x3d221193d285f0bcULL, "3.209639103856612e-14"},  // 3.209639103856612e-14
      {0x4430035d6d2dbaeeULL, "295390375177477800000"},  // 2.953903751774778e+20
      {0xc328265317c4d7dbULL, "-3398768881986541.5"},  // -3.3987688819865415e+15
      {0xc14cf125c63310caULL, "-3793483.548433398"},  // -3.793483548433398e+06
  };
  for (const auto& c : cases) {
    double v = 0;
    std::memcpy(&v, &c.bits, sizeof v);
    std::string out;
    // An Error tests true only when set, so this asserts success.
    ASSERT_FALSE(AppendNumber(out, v)) << c.want;
    EXPECT_EQ(out, c.want);
    // What is written reads back as the same double.
    const Value back = ParseOrDie(out);
    EXPECT_EQ(back.get<double>(), v) << out;
  }
  std::string out;
  // Negative zero is written as 0, the same as positive zero.
  ASSERT_FALSE(AppendNumber(out, -0.0));
  EXPECT_EQ(out, "0");
}

TEST(AppendNumber, RefusesNaNAndInfinities) {
  const struct {
    double v;
    std::string_view text;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    // out starts non-empty to show that a refused number appends nothing.
    std::string out = "[";
    Error err = AppendNumber(out, c.v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(out, "[");
  }
}

// Names come out in byte order in every object, including ones nested inside arrays: uppercase
// letters, then _, then lowercase, then names starting with a byte of 0x80 or above. The <, & and
// > in a value are escaped.
TEST(AppendValue, SortsMembersInByteOrderAtEveryDepth) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = {{"z", Value::array({1, {{"y", 2}, {"x", 3}}})}, {"B", true}, {"_", nullptr}};
  v["\303\251"] = "é";
  v["A"] = "<&>";
  v["Z"] = Value::array();
  v["z"] = Value::object();
  EXPECT_EQ(EncodeOrDie(v),
            "{\"A\":\"\\u003c\\u0026\\u003e\",\"Z\":[],\"a\":{\"B\":true,\"_\":null,\"z\":[1,{\"x\":3,\"y\":2}]},"
            "\"b\":1,\"z\":{},\"\303\251\":\"\303\251\"}");
}

// Every number goes through a double, so integers beyond 2^53 round to the nearest double and
// print in its shortest form: uint64's maximum gives 18446744073709552000.
TEST(AppendValue, WritesEveryNumberAsDouble) {
  const struct {
    Value v;
    std::string_view want;
  } cases[] = {
      {Value(int64_t{9007199254740993}), "9007199254740992"},  // 2^53 + 1
      {Value(int64_t{-9007199254740993}), "-9007199254740992"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709552000"},
      {Value(int64_t{123456789012345678}), "123456789012345680"},
      {Value(1e21), "1e+21"},
      {Value(-0.0), "0"},
      {Value(0.1), "0.1"},
      {Value(int64_t{-7}), "-7"},
  };
  // From text, 1000000000000000000000 exceeds uint64 and so is read as a double, which prints as
  // 1e+21, the same as 1e21.
  for (const auto& c : cases) EXPECT_EQ(EncodeOrDie(c.v), c.want);
  // Integers that come from text are written the same way.
  EXPECT_EQ(EncodeOrDie(ParseOrDie("[9007199254740993,1000000000000000000000,1e21,123456789012345678901]")),
            "[9007199254740992,1e+21,1e+21,123456789012345680000]");
}

// The NaN sits two levels down, after other members were written; AppendValue still cuts out back
// to "keep", and Encode returns only the error.
TEST(AppendValue, ErrorLeavesOutputUnchanged) {
  Value v = {{"a", 1}, {"b", {{"c", Value::array({1.5, std::nan("")})}}}};
  std::string out = "keep";
  Error err = AppendValue(out, v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "json: unsupported value: NaN");
  EXPECT_EQ(out, "keep");
  Result<std::string> r = Encode(Value::array({-std::numeric_limits<double>::infinity()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "json: unsupported value: -Inf");
  // Binary values have no JSON form and are refused.
  EXPECT_FALSE(Encode(Value::binary({1, 2, 3})).ok());
}

// Members appear in call order, not sorted, and Raw's text goes in verbatim. Key followed by
// AppendValue writes a member whose value is a whole Value, and names are escaped the same way as
// values.
TEST(ObjectWriter, KeepsOrderAndEscapes) {
  std::string out;
  ObjectWriter w(out);
  w.String("message_id", "m<1>&").Bool("duplicate", false).Int("duration_ms", -12).Raw("metadata", "{\"a\":[1]}");
  w.Key("results");
  ASSERT_FALSE(AppendValue(out, Value::array({1.5, "x"})));
  w.String("a\342\200\250", "x\377");
  w.Close();
  EXPECT_EQ(out,
            "{\"message_id\":\"m\\u003c1\\u003e\\u0026\",\"duplicate\":false,\"duration_ms\":-12,"
            "\"metadata\":{\"a\":[1]},\"results\":[1.5,\"x\"],\"a\\u2028\":\"x\\ufffd\"}");
  std::string empty;
  // A writer with no members still needs Close to produce {}.
  ObjectWriter(empty).Close();
  EXPECT_EQ(empty, "{}");
}

// Parse, then write with our writer: shows the value that was read.

}  // namespace
}  // namespace base::json
