/*
 * Builds the opening token and datagram frames sent to the relay, and checks and parses what comes
 * back. Decoding is a stateless scan that reports how many bytes it used. The reader wraps that
 * scan and carries the unused tail from one read to the next, so reads must be fed in arrival
 * order.
 */
#include "relay/RelayProtocol.h"

#include <algorithm>

#include "common/WireText.h"

namespace linkvane::relay {

std::string openingToken(std::string_view token)
{
    return toWireAscii(token);
}

bool acceptsTunnel(ByteView answer)
{
    // The size test comes first: it keeps the comparison within the eight expected characters.
    return answer.size() == kAnswerSize && std::equal(answer.begin(), answer.end(), kAcceptingAnswer.begin());
}

Bytes encodeDatagramFrame(ByteView payload)
{
    Bytes frame;
    encodeDatagramFrame(payload, frame);
    return frame;
}

void encodeDatagramFrame(ByteView payload, Bytes& frame)
{
    frame.clear();
    frame.reserve(kFrameHeaderSize + payload.size());
    frame.push_back(kFrameMark0);
    frame.push_back(kFrameMark1);
    // A payload of 300 bytes gives 0x01 0x2C; beyond 65535 the higher bits would be lost.
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
}

namespace {

bool frameStartsAt(ByteView bytes, std::size_t pos)
{
    return bytes[pos] == kFrameMark0 && bytes[pos + 1] == kFrameMark1;
}

// Whether a frame may start at pos, as far as the bytes go.
bool mayStartFrame(ByteView bytes, std::size_t pos)
{
    return bytes[pos] == kFrameMark0 && (pos + 1 == bytes.size() || bytes[pos + 1] == kFrameMark1);
}

// The position of the next possible frame start after pos, or bytes.size() when there is none.
std::size_t nextFrameStart(ByteView bytes, std::size_t pos)
{
    for (std::size_t i = pos + 1; i < bytes.size(); ++i)
        if (mayStartFrame(bytes, i))
            return i;
    return bytes.size();
}

} // namespace

std::size_t decodeDatagramFrames(ByteView bytes, const std::function<void(ByteView payload)>& deliver)
{
    std::size_t pos = 0;
    // pos never passes the end, so this unsigned subtraction cannot wrap.
    while (bytes.size() - pos >= kFrameHeaderSize) {
        if (!frameStartsAt(bytes, pos)) {
            pos = nextFrameStart(bytes, pos);
            continue;
        }
        const std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        if (length > kMaxDatagramPayload) {
            pos = nextFrameStart(bytes, pos);
            continue;
        }
        // pos still points at the header, so the whole frame is decoded again once more bytes have
        // come.
        if (bytes.size() - pos - kFrameHeaderSize < length)
            break;
        if (length > 0)
            deliver(bytes.subspan(pos + kFrameHeaderSize, length));
        pos += kFrameHeaderSize + length;
    }
    // Of a short rest, only what may be the start of a frame is kept.
    if (pos < bytes.size() && !mayStartFrame(bytes, pos))
        pos = nextFrameStart(bytes, pos);
    // For the two bytes 0x01 0xAA this is 1: the final 0xAA stays, as its 0x40 may follow.
    return pos;
}

void DatagramFrameReader::feed(ByteView bytes, const std::function<void(ByteView payload)>& deliver)
{
    if (partial_.empty()) {
        const std::size_t used = decodeDatagramFrames(bytes, deliver);
        partial_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
        return;
    }
    partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    // Payloads delivered here are views into partial_, valid only until the erase below.
    const std::size_t used = decodeDatagramFrames(partial_, deliver);
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
}

} // namespace linkvane::relay
