#include "browse/cache/implode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using cache::Explode;
using cache::Implode;
using cache::LiteralMode;
using cache::Status;

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Runs of palette indices like a dithered preview, with repeated rows.
std::vector<uint8_t> StructuredBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        switch (rng() % 4) {
        case 0: // a run
            v.insert(v.end(), 1 + rng() % 300, uint8_t(20 + rng() % 216));
            break;
        case 1: // a copy from up to a row or two back
            if (!v.empty()) {
                size_t dist = 1 + rng() % std::min<size_t>(v.size(), 5000);
                size_t len = 2 + rng() % 600;
                for (size_t i = 0; i < len; ++i)
                    v.push_back(v[v.size() - dist]);
            }
            break;
        case 2: // a dither pattern
            for (int i = 0, a = int(rng() % 216), b = int(rng() % 216); i < 64; ++i)
                v.push_back(uint8_t(20 + (i % 2 ? a : b)));
            break;
        default: // text-like noise
            for (int i = 0; i < 40; ++i)
                v.push_back(uint8_t(' ' + rng() % 64));
        }
    }
    v.resize(n);
    return v;
}

} // namespace

TEST(Explode, PublishedVectorDecodes) {
    const std::vector<uint8_t> in = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    std::vector<uint8_t> out;
    size_t consumed = 0;
    ASSERT_EQ(Explode(in, out, SIZE_MAX, &consumed), Status::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AIAIAIAIAIAIA");
    EXPECT_EQ(consumed, in.size());
}

TEST(Explode, RejectsMalformedStreams) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Status expected;
    };
    const Case cases[] = {
        {"empty", {}, Status::Truncated},
        {"header only", {0x00, 0x04}, Status::Truncated},
        {"literal mode 2", {0x02, 0x04, 0x00}, Status::BadFormat},
        {"dictionary bits 3", {0x00, 0x03, 0x00}, Status::BadFormat},
        {"dictionary bits 7", {0x00, 0x07, 0x00}, Status::BadFormat},
        {"cut inside a literal", {0x00, 0x04, 0x82}, Status::Truncated},
        {"no end code", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f}, Status::Truncated},
        // A match as the very first symbol reaches before the start of the output.
        {"distance before start", {0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, Status::BadFormat},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Explode(c.bytes, out), c.expected) << c.what;
    }
}

TEST(Explode, StopsAtTheOutputLimit) {
    std::vector<uint8_t> data(5000, 7);
    std::vector<uint8_t> stream = Implode(data);
    std::vector<uint8_t> out;
    EXPECT_EQ(Explode(stream, out, 4999), Status::BadFormat);
    EXPECT_LE(out.size(), 4999u);
    EXPECT_EQ(Explode(stream, out, 5000), Status::Ok);
    EXPECT_EQ(out, data);
}

TEST(Implode, RoundTripsEverySizeUpToAPreview) {
    const std::vector<uint8_t> random = RandomBytes(16384, 1);
    const std::vector<uint8_t> structured = StructuredBytes(16384, 2);
    std::vector<uint8_t> out;
    for (const auto* source : {&random, &structured}) {
        for (size_t n = 0; n <= source->size(); ++n) {
            std::span<const uint8_t> in(source->data(), n);
            std::vector<uint8_t> stream = Implode(in);
            ASSERT_EQ(stream[0], 0);
            ASSERT_EQ(stream[1], 6);
            ASSERT_EQ(Explode(stream, out, 16384), Status::Ok) << "size " << n;
            ASSERT_TRUE(std::equal(out.begin(), out.end(), in.begin(), in.end())) << "size " << n;
        }
    }
    // Structured data compresses; random data grows by at most one bit per byte plus the ends.
    EXPECT_LT(Implode(structured).size(), structured.size() / 3);
    EXPECT_LE(Implode(random).size(), random.size() * 9 / 8 + 4);
}

TEST(Implode, RoundTripsInEveryModeAndDictionarySize) {
    const std::vector<uint8_t> data = StructuredBytes(70000, 3);
    for (LiteralMode mode : {LiteralMode::Binary, LiteralMode::Ascii}) {
        for (int bits = 4; bits <= 6; ++bits) {
            std::vector<uint8_t> stream = Implode(data, mode, bits);
            EXPECT_EQ(stream[0], uint8_t(mode));
            EXPECT_EQ(stream[1], bits);
            std::vector<uint8_t> out;
            ASSERT_EQ(Explode(stream, out), Status::Ok) << int(mode) << " " << bits;
            EXPECT_EQ(out, data);
        }
    }
}

#ifdef KVT_HAVE_STORM
// The implementation of the format that Debian ships in libstorm, declared from its documented
// calling convention: data moves through read and write callbacks with a caller context.
extern "C" {
unsigned int implode(unsigned int (*readBuf)(char*, unsigned int*, void*),
                     void (*writeBuf)(char*, unsigned int*, void*), char* workBuf, void* param,
                     unsigned int* type, unsigned int* dictSize);
unsigned int explode(unsigned int (*readBuf)(char*, unsigned int*, void*),
                     void (*writeBuf)(char*, unsigned int*, void*), char* workBuf, void* param);
}

namespace {

struct Pipe {
    std::span<const uint8_t> in;
    size_t pos = 0;
    std::vector<uint8_t> out;
};

unsigned int ReadBuf(char* buf, unsigned int* size, void* param) {
    auto* p = static_cast<Pipe*>(param);
    size_t n = std::min<size_t>(*size, p->in.size() - p->pos);
    std::memcpy(buf, p->in.data() + p->pos, n);
    p->pos += n;
    return unsigned(n);
}

void WriteBuf(char* buf, unsigned int* size, void* param) {
    auto* p = static_cast<Pipe*>(param);
    p->out.insert(p->out.end(), buf, buf + *size);
}

std::vector<uint8_t> StormImplode(std::span<const uint8_t> data, unsigned type, unsigned dictSize) {
    std::vector<char> work(1 << 17);
    Pipe pipe{data, 0, {}};
    EXPECT_EQ(implode(ReadBuf, WriteBuf, work.data(), &pipe, &type, &dictSize), 0u);
    return pipe.out;
}

bool StormExplode(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    std::vector<char> work(1 << 17);
    Pipe pipe{stream, 0, {}};
    unsigned rc = explode(ReadBuf, WriteBuf, work.data(), &pipe);
    out = std::move(pipe.out);
    return rc == 0;
}

} // namespace

TEST(ImplodeInterop, OurExplodeReadsTheIndependentImplementation) {
    const std::vector<uint8_t> structured = StructuredBytes(40000, 4);
    const std::vector<uint8_t> random = RandomBytes(9000, 5);
    for (const auto* data : {&structured, &random}) {
        for (unsigned type : {0u, 1u}) {
            for (unsigned dict : {1024u, 2048u, 4096u}) {
                for (size_t n : {size_t(1), size_t(100), size_t(8192), data->size()}) {
                    std::span<const uint8_t> in(data->data(), n);
                    std::vector<uint8_t> stream = StormImplode(in, type, dict);
                    ASSERT_GE(stream.size(), 2u);
                    EXPECT_EQ(stream[0], type);
                    std::vector<uint8_t> out;
                    ASSERT_EQ(Explode(stream, out), Status::Ok) << type << " " << dict << " " << n;
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin(), in.end()))
                        << type << " " << dict << " " << n << " got " << out.size();
                }
            }
        }
    }
}

TEST(ImplodeInterop, TheIndependentImplementationReadsOurs) {
    const std::vector<uint8_t> structured = StructuredBytes(40000, 6);
    const std::vector<uint8_t> random = RandomBytes(16384, 7);
    for (const auto* data : {&structured, &random}) {
        for (size_t n : {size_t(1), size_t(3), size_t(255), size_t(4097), size_t(16384), data->size()}) {
            std::span<const uint8_t> in(data->data(), n);
            for (LiteralMode mode : {LiteralMode::Binary, LiteralMode::Ascii}) {
                for (int bits = 4; bits <= 6; ++bits) {
                    std::vector<uint8_t> out;
                    ASSERT_TRUE(StormExplode(Implode(in, mode, bits), out)) << n << " " << bits;
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin(), in.end())) << n << " " << bits;
                }
            }
        }
    }
}
#endif
