#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace linkvane::relay {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The opening: "V1CCT1", then the token, one byte per UTF-16 code unit.
inline constexpr std::string_view kOpeningPrefix = "V1CCT1";
std::string openingToken(std::string_view token);

// The relay answer is exactly 8 bytes; only "V1CCR200" accepts the tunnel.
inline constexpr std::string_view kAcceptingAnswer = "V1CCR200";
inline constexpr std::size_t kAnswerSize = 8;
bool acceptsTunnel(ByteView answer);

// Datagram frames: 0xAA 0x40, the payload length (16 bits, big-endian), the payload.
inline constexpr std::uint8_t kFrameMark0 = 0xAA;
inline constexpr std::uint8_t kFrameMark1 = 0x40;
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaxFramePayload = 0xFFFF;
// The largest datagram the tunnel carries either way: a local tool's datagram, and a
// payload from the relay (KNXnet/IP frames are a few hundred bytes at most).
inline constexpr std::size_t kMaxDatagramPayload = 8192;

// One frame for one datagram; the payload must not exceed kMaxFramePayload.
Bytes encodeDatagramFrame(ByteView payload);
// The same into frame, reusing its memory.
void encodeDatagramFrame(ByteView payload, Bytes& frame);

// Takes the complete frames off the front of bytes read from the relay, in order, and
// returns how many bytes they (and any bytes skipped) took. An incomplete frame at the
// end, header or payload, is left for the next read. Bytes that do not start a frame are
// skipped up to the next 0xAA 0x40, so a stream that got out of step finds the next frame.
// A header that announces more than kMaxDatagramPayload bytes cannot start a frame that is
// ever complete: it is no frame, and the search goes on right after its mark, so that it
// swallows none of the frames after it. A frame without payload carries no datagram: it is
// taken and dropped. The bytes left for the next read are therefore never more than one
// frame of the largest datagram.
std::size_t decodeDatagramFrames(ByteView bytes, const std::function<void(ByteView payload)>& deliver);

// The frames of one relay connection, read after read: a frame split across reads is
// kept until its rest has come.
class DatagramFrameReader {
public:
    void feed(ByteView bytes, const std::function<void(ByteView payload)>& deliver);
    // Bytes of an incomplete frame waiting for their rest.
    std::size_t held() const { return partial_.size(); }

private:
    Bytes partial_;
};

} // namespace linkvane::relay
