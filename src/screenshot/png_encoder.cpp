// The PNG encoder. Each row gets the filter whose output has the smallest sum of absolute values
// (read as signed bytes); the filtered rows are cut into strips of whole rows, and each strip is
// deflated on its own: the caller and helpers on the runtime's blocking pool take strips in turn.
// A strip ends on a byte boundary with a sync flush and leaves no block marked final, except the
// last, so the strips laid end to end are one deflate stream; one zlib header in front and the
// Adler-32 of all strips combined behind make it the single zlib stream of one IDAT chunk.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include <zlib.h>

#include "screenshot/image_codecs.h"
#include "support/runtime.h"
#include "support/threads.h"

namespace quorvane::screenshot {

namespace {

constexpr std::size_t bytes_per_pixel = 4;
// Strips smaller than this cost more in set-up and lost matches than they gain in parallelism.
constexpr std::size_t min_strip_bytes = 256 * 1024;
// Several strips per core, so that a core that started late or a busy machine still share out.
constexpr std::size_t strips_per_core = 2;
// The longest chunk body PNG allows.
constexpr std::size_t max_chunk_length = 0x7FFF'FFFF;
// zlib level 1 (the fastest preset) with the window and memory that libpng uses.
constexpr int deflate_level = 1;
constexpr int deflate_window_bits = 15;
constexpr int deflate_mem_level = 8;

void put_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    put_u32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// A whole chunk whose CRC is computed here.
void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t length) {
    append_u32(out, static_cast<std::uint32_t>(length));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    const uLong crc = crc32_z(0L, out.data() + type_at, 4 + length);
    append_u32(out, static_cast<std::uint32_t>(crc));
}

std::uint32_t signed_magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// One row's five filtered forms, each behind its filter type byte, and the choice among them.
// The loops run over whole blocks of a fixed width so that the compiler turns them into vector
// code; the few bytes left over run one by one.
class RowFilter {
  public:
    explicit RowFilter(std::size_t row_bytes) : row_bytes_(row_bytes), zeros_(row_bytes, 0) {
        for (std::size_t f = 0; f < 5; ++f) {
            rows_[f].assign(row_bytes + 1, 0);
            rows_[f][0] = static_cast<std::uint8_t>(f);
        }
    }

    // The chosen filtered row with its type byte first (row_bytes + 1 bytes); `previous` is the
    // raw row above, or null for the first row.
    const std::uint8_t* filter(const std::uint8_t* row, const std::uint8_t* previous) {
        const std::uint8_t* up = previous != nullptr ? previous : zeros_.data();
        std::uint8_t* none = rows_[0].data() + 1;
        std::uint8_t* sub = rows_[1].data() + 1;
        std::uint8_t* upf = rows_[2].data() + 1;
        std::uint8_t* avg = rows_[3].data() + 1;
        std::uint8_t* paeth = rows_[4].data() + 1;
        std::array<std::uint32_t, 5> sums{};

        // The first pixel has no left neighbour (a = c = 0).
        const std::size_t head = std::min(bytes_per_pixel, row_bytes_);
        for (std::size_t i = 0; i < head; ++i) {
            const std::uint8_t x = row[i];
            const std::uint8_t b = up[i];
            none[i] = x;
            sub[i] = x;
            upf[i] = static_cast<std::uint8_t>(x - b);
            avg[i] = static_cast<std::uint8_t>(x - (b >> 1));
            paeth[i] = static_cast<std::uint8_t>(x - b);  // the predictor of (0, b, 0) is b
        }
        for (std::size_t i = 0; i < head; ++i) {
            sums[0] += signed_magnitude(none[i]);
            sums[1] += signed_magnitude(sub[i]);
            sums[2] += signed_magnitude(upf[i]);
            sums[3] += signed_magnitude(avg[i]);
            sums[4] += signed_magnitude(paeth[i]);
        }

        constexpr std::size_t block_bytes = 32;
        std::size_t i = head;
        for (; i + block_bytes <= row_bytes_; i += block_bytes) {
            filter_block<block_bytes>(row + i, up + i, none + i, sub + i, upf + i, avg + i, paeth + i);
            sum_block<block_bytes>(none + i, sub + i, upf + i, avg + i, paeth + i, sums);
        }
        for (; i < row_bytes_; i += 1) {
            filter_block<1>(row + i, up + i, none + i, sub + i, upf + i, avg + i, paeth + i);
            sum_block<1>(none + i, sub + i, upf + i, avg + i, paeth + i, sums);
        }

        // The smallest sum; on a tie the lower filter type, as libpng chooses.
        std::size_t best = 0;
        for (std::size_t f = 1; f < 5; ++f)
            if (sums[f] < sums[best]) best = f;
        return rows_[best].data();
    }

  private:
    template <std::size_t N>
    static void filter_block(const std::uint8_t* __restrict x, const std::uint8_t* __restrict b,
                             std::uint8_t* __restrict none, std::uint8_t* __restrict sub, std::uint8_t* __restrict upf,
                             std::uint8_t* __restrict avg, std::uint8_t* __restrict paeth) {
        const std::uint8_t* a = x - bytes_per_pixel;
        const std::uint8_t* c = b - bytes_per_pixel;
        for (std::size_t k = 0; k < N; ++k) {
            const std::int16_t ak = a[k], bk = b[k], ck = c[k];
            none[k] = x[k];
            sub[k] = static_cast<std::uint8_t>(x[k] - a[k]);
            upf[k] = static_cast<std::uint8_t>(x[k] - b[k]);
            avg[k] = static_cast<std::uint8_t>(x[k] - ((ak + bk) >> 1));
            // Paeth: p = a + b - c; the distances |p - a|, |p - b|, |p - c|.
            const std::int16_t pa = static_cast<std::int16_t>(bk > ck ? bk - ck : ck - bk);
            const std::int16_t pb = static_cast<std::int16_t>(ak > ck ? ak - ck : ck - ak);
            const std::int16_t pc_signed = static_cast<std::int16_t>(ak + bk - 2 * ck);
            const std::int16_t pc = static_cast<std::int16_t>(pc_signed < 0 ? -pc_signed : pc_signed);
            const std::int16_t predicted = (pa <= pb && pa <= pc) ? ak : (pb <= pc ? bk : ck);
            paeth[k] = static_cast<std::uint8_t>(x[k] - predicted);
        }
    }

    template <std::size_t N>
    static void sum_block(const std::uint8_t* none, const std::uint8_t* sub, const std::uint8_t* upf,
                          const std::uint8_t* avg, const std::uint8_t* paeth, std::array<std::uint32_t, 5>& sums) {
        std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (std::size_t k = 0; k < N; ++k) {
            s0 += signed_magnitude(none[k]);
            s1 += signed_magnitude(sub[k]);
            s2 += signed_magnitude(upf[k]);
            s3 += signed_magnitude(avg[k]);
            s4 += signed_magnitude(paeth[k]);
        }
        sums[0] += s0;
        sums[1] += s1;
        sums[2] += s2;
        sums[3] += s3;
        sums[4] += s4;
    }

    std::size_t row_bytes_;
    std::vector<std::uint8_t> zeros_;
    std::array<std::vector<std::uint8_t>, 5> rows_;
};

// One strip's outcome: its deflate data, the Adler-32 of what went in, the CRC-32 of what came
// out, or the error that stopped it.
struct Strip {
    std::uint32_t first_row = 0;
    std::uint32_t end_row = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    uLong input_length = 0;
    uLong crc = 0;
    std::string error;
};

class Deflater {
  public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }

    bool start(std::string& error) {
        // Raw deflate: the zlib header and trailer are written once for all strips.
        const int status =
            deflateInit2(&stream_, deflate_level, Z_DEFLATED, -deflate_window_bits, deflate_mem_level, Z_FILTERED);
        if (status != Z_OK) {
            error = describe(status);
            return false;
        }
        ready_ = true;
        return true;
    }

    // Compresses `length` bytes with `flush` into `out` after its first `used` bytes, growing it
    // as needed; `used` then counts what is written.
    bool put(const std::uint8_t* data, std::size_t length, int flush, std::vector<std::uint8_t>& out, std::size_t& used,
             std::string& error) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(length);
        for (;;) {
            if (used == out.size()) out.resize(std::max<std::size_t>(out.size() * 3 / 2, 64 * 1024));
            const std::size_t room = std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max());
            stream_.next_out = out.data() + used;
            stream_.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream_, flush);
            used += room - stream_.avail_out;
            if (status == Z_STREAM_ERROR) {
                error = describe(status);
                return false;
            }
            if (flush == Z_FINISH ? status == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0))
                return true;
        }
    }

  private:
    std::string describe(int status) const {
        if (stream_.msg != nullptr) return std::string("zlib: ") + stream_.msg;
        return "zlib error " + std::to_string(status);
    }

    z_stream stream_{};
    bool ready_ = false;
};

void encode_strip(const os::RgbaImage& image, Strip& strip, bool last) {
    const std::size_t row_bytes = bytes_per_pixel * image.width();
    RowFilter filter(row_bytes);
    Deflater deflater;
    if (!deflater.start(strip.error)) return;
    const std::size_t input = (row_bytes + 1) * (strip.end_row - strip.first_row);
    // Screenshots shrink to a fraction of their size; the buffer grows if not.
    strip.deflated.resize(input / 4 + 1024);
    std::size_t used = 0;
    for (std::uint32_t y = strip.first_row; y < strip.end_row; ++y) {
        const std::uint8_t* filtered = filter.filter(image.row(y), y > 0 ? image.row(y - 1) : nullptr);
        strip.adler = adler32_z(strip.adler, filtered, row_bytes + 1);
        const bool strip_end = y + 1 == strip.end_row;
        const int flush = !strip_end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!deflater.put(filtered, row_bytes + 1, flush, strip.deflated, used, strip.error)) return;
    }
    strip.deflated.resize(used);
    strip.input_length = static_cast<uLong>(input);
    strip.crc = crc32_z(0L, strip.deflated.data(), strip.deflated.size());
}

// The strips of one image and who has taken and finished which. Shared with helper tasks, which
// may start only after the encoder is done: they find nothing left to take and end.
struct StripWork {
    const os::RgbaImage* image = nullptr;
    std::vector<Strip> strips;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;

    // Takes and encodes strips until none is left.
    void run() {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= strips.size()) return;
            Strip& strip = strips[index];
            try {
                encode_strip(*image, strip, index + 1 == strips.size());
            } catch (const std::bad_alloc&) {
                strip.error = "out of memory";
            } catch (const std::exception& failure) {
                strip.error = failure.what();
            }
            {
                std::lock_guard lock(mutex);
                done += 1;
            }
            finished.notify_all();
        }
    }

    void wait_all() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done == strips.size(); });
    }
};

std::size_t strip_count(const os::RgbaImage& image, std::size_t requested) {
    const std::size_t rows = image.height();
    std::size_t strips = requested;
    if (strips == 0) {
        const std::size_t cores = support::threads::usable_cores();
        if (cores <= 1) return 1;
        const std::size_t by_size = std::max<std::size_t>(1, image.pixels().size() / min_strip_bytes);
        strips = std::min(by_size, cores * strips_per_core);
    }
    return std::clamp<std::size_t>(strips, 1, rows);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const os::RgbaImage& image, PngOptions options) {
    // The same text libpng gives for an image PNG cannot hold.
    if (image.width() == 0 || image.height() == 0 || image.width() > 0x7FFF'FFFFu || image.height() > 0x7FFF'FFFFu)
        return std::unexpected(std::string("Invalid IHDR data"));

    auto work = std::make_shared<StripWork>();
    work->image = &image;
    const std::size_t count = strip_count(image, options.strips);
    work->strips.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        work->strips[i].first_row = static_cast<std::uint32_t>(image.height() * i / count);
        work->strips[i].end_row = static_cast<std::uint32_t>(image.height() * (i + 1) / count);
    }
    const std::size_t helpers = std::min(count, support::threads::usable_cores()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) (void)support::runtime::runtime().spawn_blocking([work] { work->run(); });
    work->run();
    work->wait_all();
    for (const Strip& strip : work->strips)
        if (!strip.error.empty()) return std::unexpected(strip.error);

    // The zlib stream: header (deflate, 32 KiB window, fastest level), the strips, Adler-32.
    const std::uint8_t zlib_header[2] = {0x78, 0x01};
    std::size_t stream_length = sizeof zlib_header + 4;
    uLong adler = 1;
    for (const Strip& strip : work->strips) {
        stream_length += strip.deflated.size();
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.input_length));
    }
    std::uint8_t zlib_trailer[4];
    put_u32(zlib_trailer, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> out;
    out.reserve(8 + 25 + stream_length + 12 * (1 + stream_length / max_chunk_length) + 12);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature, signature + 8);
    std::uint8_t header[13] = {};
    put_u32(header, image.width());
    put_u32(header + 4, image.height());
    header[8] = 8;  // bit depth
    header[9] = 6;  // colour type: RGBA
    // compression, filter method and interlace: 0
    append_chunk(out, "IHDR", header, sizeof header);

    if (stream_length <= max_chunk_length) {
        // One IDAT; its CRC from the strips' own, so nothing reads the data twice.
        append_u32(out, static_cast<std::uint32_t>(stream_length));
        const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), zlib_header, zlib_header + 2);
        uLong crc = crc32(crc32(0L, type, 4), zlib_header, 2);
        for (const Strip& strip : work->strips) {
            out.insert(out.end(), strip.deflated.begin(), strip.deflated.end());
            crc = crc32_combine(crc, strip.crc, static_cast<z_off_t>(strip.deflated.size()));
        }
        out.insert(out.end(), zlib_trailer, zlib_trailer + 4);
        crc = crc32(crc, zlib_trailer, 4);
        append_u32(out, static_cast<std::uint32_t>(crc));
    } else {
        // Too long for one chunk: the same stream over several IDAT chunks.
        std::vector<std::uint8_t> stream;
        stream.reserve(stream_length);
        stream.insert(stream.end(), zlib_header, zlib_header + 2);
        for (Strip& strip : work->strips) {
            stream.insert(stream.end(), strip.deflated.begin(), strip.deflated.end());
            std::vector<std::uint8_t>().swap(strip.deflated);
        }
        stream.insert(stream.end(), zlib_trailer, zlib_trailer + 4);
        for (std::size_t at = 0; at < stream.size(); at += max_chunk_length)
            append_chunk(out, "IDAT", stream.data() + at, std::min(max_chunk_length, stream.size() - at));
    }
    append_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace quorvane::screenshot
