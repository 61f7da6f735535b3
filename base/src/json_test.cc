#include "base/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace base::json {
namespace {

std::string EncodeOrDie(const Value& v) {
  Result<std::string> r = Encode(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::string();
}

Value ParseOrDie(std::string_view text) {
  Result<Value> r = Parse(text);
  EXPECT_TRUE(r.ok()) << "parsing " << text << ": " << r.error().Text();
  return r.ok() ? *r : Value();
}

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
    ASSERT_FALSE(AppendNumber(out, v)) << c.want;
    EXPECT_EQ(out, c.want);
    // What is written reads back as the same double.
    const Value back = ParseOrDie(out);
    EXPECT_EQ(back.get<double>(), v) << out;
  }
  std::string out;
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
    std::string out = "[";
    Error err = AppendNumber(out, c.v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(out, "[");
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(EncodeOrDie(c.v), c.want);
  // Integers that come from text are written the same way.
  EXPECT_EQ(EncodeOrDie(ParseOrDie("[9007199254740993,1000000000000000000000,1e21,123456789012345678901]")),
            "[9007199254740992,1e+21,1e+21,123456789012345680000]");
}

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
  EXPECT_FALSE(Encode(Value::binary({1, 2, 3})).ok());
}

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
  ObjectWriter(empty).Close();
  EXPECT_EQ(empty, "{}");
}

// Parse, then write with our writer: shows the value that was read.
TEST(Parse, ReadsValues) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {" \t\r\n{\"a\" : [ 1 , true , false , null , \"s\" ] } \n", "{\"a\":[1,true,false,null,\"s\"]}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{\"a\":{\"y\":2}}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\u4e2d\"", "\"\\\"\\\\/\\b\\f\\n\\r\\tA\303\251中\""},
      {"\"\\ud83d\\ude00\"", "\"😀\""},
      {"\"\\ud800\\u0041\"", "\"\357\277\275A\""},  // lone high surrogate
      {"\"\\udc00\\ud800\"", "\"\357\277\275\357\277\275\""},
      {"\"\\ud800\"", "\"\357\277\275\""},
      {"\"a\377b\344\270\"", "\"a\357\277\275b\357\277\275\357\277\275\""},  // invalid bytes
      {"[\"\355\240\200\"]", "[\"\357\277\275\357\277\275\357\277\275\"]"},
      {"\"\\u003c\\u2028\"", "\"\\u003c\\u2028\""},
      {"\"\177\"", "\"\177\""},
      {"[0,-0,1E2,1e+2,1.5e-7,-12.5,0.000001,1e-400,-1e-400]", "[0,0,100,100,1.5e-7,-12.5,0.000001,0,0]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[[]]]", "[[],{},[[]]]"},
      {"{\"\":\"\"}", "{\"\":\"\"}"},
      {"0", "0"},
      {"-0.0", "0"},
      {"true", "true"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOrDie(ParseOrDie(c.in)), c.want) << "input " << c.in;
  }
}

TEST(Parse, KeepsIntegersApartFromOtherNumbers) {
  EXPECT_TRUE(ParseOrDie("5").is_number_integer());
  EXPECT_EQ(ParseOrDie("-9223372036854775808").get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(ParseOrDie("9223372036854775808").is_number_unsigned());
  EXPECT_EQ(ParseOrDie("18446744073709551615").get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(ParseOrDie("18446744073709551616").is_number_float());
  EXPECT_TRUE(ParseOrDie("-9223372036854775809").is_number_float());
  EXPECT_TRUE(ParseOrDie("5.0").is_number_float());
  EXPECT_TRUE(ParseOrDie("5e0").is_number_float());
  EXPECT_EQ(ParseOrDie("1.7976931348623157e308").get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(ParseOrDie("4.9e-324").get<double>(), std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(std::signbit(ParseOrDie("-1e-999").get<double>()));
}

TEST(Parse, ReportsSyntaxErrorsWithOffset) {
  const struct {
    std::string_view in;
    std::string_view text;
    size_t offset;
  } cases[] = {
      {"", "unexpected end of JSON input", 0},
      {" \n ", "unexpected end of JSON input", 3},
      {"[", "unexpected end of JSON input", 1},
      {"{\"a\"", "unexpected end of JSON input", 4},
      {"\"abc", "unexpected end of JSON input", 4},
      {"1.", "unexpected end of JSON input", 2},
      {"-", "unexpected end of JSON input", 1},
      {"tru", "unexpected end of JSON input", 3},
      {"x", "invalid character 'x' looking for beginning of value", 0},
      {"{}x", "invalid character 'x' after top-level value", 2},
      {"[1]]", "invalid character ']' after top-level value", 3},
      {"{} {}", "invalid character '{' after top-level value", 3},
      {"01", "invalid character '1' after top-level value", 1},
      {"[1,]", "invalid character ']' looking for beginning of value", 3},
      {"{,}", "invalid character ',' looking for beginning of object key string", 1},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 1},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string", 7},
      {"{\"a\" 1}", "invalid character '1' after object key", 5},
      {"{\"a\"}", "invalid character '}' after object key", 4},
      {"{\"a\":}", "invalid character '}' looking for beginning of value", 5},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair", 7},
      {"[1 2]", "invalid character '2' after array element", 3},
      {"\"a\nb\"", "invalid character '\\n' in string literal", 2},
      {"\"\\x\"", "invalid character 'x' in string escape code", 2},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape", 5},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')", 3},
      {"fals", "unexpected end of JSON input", 4},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')", 2},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 2},
      {"1e+", "unexpected end of JSON input", 3},
      {"1ex", "invalid character 'x' in exponent of numeric literal", 2},
      {"-x", "invalid character 'x' in numeric literal", 1},
      {".5", "invalid character '.' looking for beginning of value", 0},
      {"+1", "invalid character '+' looking for beginning of value", 0},
      {"'a'", "invalid character '\\'' looking for beginning of value", 0},
      {"NaN", "invalid character 'N' looking for beginning of value", 0},
      {"\377", "invalid character '\\xff' looking for beginning of value", 0},
      {"\303\251", "invalid character '\303\251' looking for beginning of value", 0},
      // A byte-order mark is not skipped.
      {"\357\273\277{}", "invalid character '\\ufeff' looking for beginning of value", 0},
      // A syntax error is reported even after a number that is out of range.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value", 8},
  };
  for (const auto& c : cases) {
    Result<Value> r = Parse(c.in);
    ASSERT_FALSE(r.ok()) << "input " << c.in;
    EXPECT_EQ(r.error().Text(), c.text) << "input " << c.in;
    const auto* syntax = r.error().Find<SyntaxError>();
    ASSERT_NE(syntax, nullptr) << "input " << c.in;
    EXPECT_EQ(syntax->Offset(), c.offset) << "input " << c.in;
  }
}

TEST(Parse, RefusesNumbersBeyondDoubleRange) {
  const std::string huge = "1" + std::string(309, '0');  // 1e309
  for (const std::string& in : {std::string("1e400"), std::string("-1e400"),
                                std::string("[1,{\"a\":1.8e308}]"), huge}) {
    Result<Value> r = Parse(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Find<SyntaxError>(), nullptr);
    EXPECT_NE(r.error().Text().find(" is out of range"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(Parse("1e400").error().Text(), "number 1e400 is out of range");
}

// Sanitizers make every stack frame several times larger, so the same
// depth needs a larger stack there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackScale = 8;
#else
constexpr size_t kStackScale = 1;
#endif
#else
constexpr size_t kStackScale = 1;
#endif

// Runs fn on a thread of its own with a stack of `bytes` (scaled under the
// sanitizers), as a worker of a long-running program may have; a fault in fn
// shows as a crash.
void RunOnStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes * kStackScale), 0);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Arrays and objects alternating, `depth` levels: [{"a":[{"a":...1...}]}].
std::string Nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"a\":";
    close += i % 2 == 0 ? ']' : '}';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(Depth, ReaderAndWriterKeepToOneLimitOnASmallStack) {
  RunOnStack(256 * 1024, [] {
    // At the limit: read, copied, compared and written back unchanged.
    const std::string limit = Nested(kMaxDepth);
    Result<Value> v = Parse(limit);
    ASSERT_TRUE(v.ok()) << v.error().Text();
    const Value copy = *v;
    EXPECT_TRUE(copy == *v);
    EXPECT_EQ(EncodeOrDie(copy), limit);

    // One level deeper: refused by the reader, as text and as a value.
    const std::string deeper = Nested(kMaxDepth + 1);
    Result<Value> r = Parse(deeper);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "exceeded max nesting depth of " + std::to_string(kMaxDepth));
    EXPECT_NE(r.error().Find<SyntaxError>(), nullptr);
    Value built = 1;
    for (size_t i = 0; i <= kMaxDepth; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(built));
      built = std::move(outer);
    }
    Result<std::string> enc = Encode(built);
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().Text(), "json: exceeded max nesting depth of " + std::to_string(kMaxDepth));
    std::string out = "kept";
    EXPECT_TRUE(AppendValue(out, built));
    EXPECT_EQ(out, "kept");
    // The levels that enclose a value where it is written count too.
    const Value two = ParseOrDie("[[1]]");
    EXPECT_FALSE(AppendValue(out, two, kMaxDepth - 2));
    EXPECT_EQ(out, "kept[[1]]");
    EXPECT_TRUE(AppendValue(out, two, kMaxDepth - 1));
    EXPECT_EQ(out, "kept[[1]]");

    // Far deeper input fails the same way without exhausting the stack.
    std::string very;
    for (int i = 0; i < 200000; ++i) very += "{\"a\":[";
    EXPECT_FALSE(Parse(very).ok());
  });
}

TEST(ParseFirst, ReadsOneValueAndIgnoresTheRest) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"{\"a\":1} {\"b\":2}", "{\"a\":1}"},
      {"  {\"a\":1}garbage", "{\"a\":1}"},
      {"[1,2]]", "[1,2]"},
      {"123abc", "123"},
      {"\"s\"\"t\"", "\"s\""},
      {"true false", "true"},
  };
  for (const auto& c : cases) {
    Result<Value> r = ParseFirst(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(EncodeOrDie(*r), c.want);
  }
  EXPECT_EQ(ParseFirst("").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("  \n").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("{\"a\":1").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("\357\273\277{}").error().Text(),
            "invalid character '\\ufeff' looking for beginning of value");
  EXPECT_EQ(ParseFirst("[1e400] x").error().Text(), "number 1e400 is out of range");
}

TEST(KindName, NamesEachKind) {
  EXPECT_EQ(KindName(ParseOrDie("{}")), "object");
  EXPECT_EQ(KindName(ParseOrDie("[]")), "array");
  EXPECT_EQ(KindName(ParseOrDie("\"\"")), "string");
  EXPECT_EQ(KindName(ParseOrDie("1")), "number");
  EXPECT_EQ(KindName(ParseOrDie("18446744073709551615")), "number");
  EXPECT_EQ(KindName(ParseOrDie("1.5")), "number");
  EXPECT_EQ(KindName(ParseOrDie("false")), "bool");
  EXPECT_EQ(KindName(ParseOrDie("null")), "null");
}

TEST(FindMember, PrefersExactNameThenIgnoresAsciiCase) {
  const Value obj = ParseOrDie(
      "{\"data\":1,\"DATA\":2,\"Message_ID\":3,\"MESSAGE_ID\":4,\"duplicate\":5,\"\303\204x\":6}");
  const struct {
    std::string_view name;
    int want;  // 0: not found
  } cases[] = {
      {"data", 1},
      {"DATA", 2},
      {"Data", 1},  // the last of the case-insensitive matches in byte order
      {"message_id", 3},
      {"MESSAGE_ID", 4},
      {"Duplicate", 5},
      {"\303\204x", 6},
      {"\303\204X", 6},
      {"\303\244x", 0},  // only ASCII letters fold
      {"dat", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const Value* m = FindMember(obj, c.name);
    if (c.want == 0) {
      EXPECT_EQ(m, nullptr) << c.name;
    } else {
      ASSERT_NE(m, nullptr) << c.name;
      EXPECT_EQ(m->get<int>(), c.want) << c.name;
    }
  }
  EXPECT_EQ(FindMember(ParseOrDie("[{\"a\":1}]"), "a"), nullptr);
  EXPECT_EQ(FindMember(ParseOrDie("null"), "a"), nullptr);
}

TEST(ParseFirstOrdered, KeepsTextOrderAndMovesARepeatedNameToItsLaterPlace) {
  Result<OrderedValue> r = ParseFirstOrdered(R"({"b":1,"a":{"z":1,"y":2},"c":3,"b":4} [1])");
  ASSERT_TRUE(r) << r.error().Text();
  std::string keys;
  for (const auto& [k, v] : r->items()) keys += k + "=" + v.dump() + ";";
  EXPECT_EQ(keys, R"(a={"z":1,"y":2};c=3;b=4;)");
  EXPECT_EQ(ParseFirstOrdered("\xEF\xBB\xBF{}").error().Text(),
            "invalid character '\\ufeff' looking for beginning of value");
}

}  // namespace
}  // namespace base::json
