/*
 * Decodes one brotli stream in a single call into a buffer of exactly the recorded size. Every way
 * the stream can disagree with that size becomes an error message. The decoder is held by a
 * unique_ptr, so each return path destroys it.
 */
#include "zolve/assets/brotli.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace zolve::assets {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return fail("brotli: out of memory");
    }
    // The buffer is sized up front because the decoder writes straight into it. The checks below
    // then test what is left of the output and of the input.
    std::string out(size, '\0');
    std::size_t available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    // The whole stream and the whole output buffer in one call: the output is
    // exactly as large as the stream must decode to.
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // The buffer filled before the stream ended; for example, a stream of 17 bytes decoded
            // with size 16.
            return fail("brotli: the stream holds more than {} bytes", size);
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("brotli: the stream is cut short");
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return fail("brotli: {}",
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    // Success with room left over means the stream held fewer bytes: 17 bytes decoded into room
    // for 18 leaves 1, reported as "17 bytes, not 18".
    if (available_out != 0) {
        return fail("brotli: the stream holds {} bytes, not {}", size - available_out, size);
    }
    // Success only means the stream ended. Extra input after it is rejected so that an entry
    // matches its stream exactly.
    if (available_in != 0) {
        return fail("brotli: {} bytes follow the end of the stream", available_in);
    }
    return out;
}

}  // namespace zolve::assets
