// Writes a FlashPix picture for the sample collection with the same writer the tests use (no tool
// on this machine writes the format): JPEG tiles with shared tables in Photo YCC, the way cameras
// and scanners stored them. Usage: tvg_fpx_sample IN.png OUT.fpx
#include "tvg/tests/fpxwriter.h"

#include <QImage>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tvg_fpx_sample IN.png OUT.fpx\n");
        return 2;
    }
    QImage source;
    if (!source.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "tvg_fpx_sample: cannot read %s\n", argv[1]);
        return 1;
    }
    fpxtest::Options options;
    options.space = fpxtest::kYcc;
    options.jpeg = true;
    const std::vector<uint8_t> bytes = fpxtest::Write(source, options);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "tvg_fpx_sample: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
