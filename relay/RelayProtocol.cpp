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
    return answer.size() == kAnswerSize
        && std::equal(answer.begin(), answer.end(), kAcceptingAnswer.begin());
}

Bytes encodeDatagramFrame(ByteView payload)
{
    Bytes frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    frame.push_back(kFrameMark0);
    frame.push_back(kFrameMark1);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

namespace {

bool frameStartsAt(ByteView batch, std::size_t pos)
{
    return batch[pos] == kFrameMark0 && batch[pos + 1] == kFrameMark1;
}

// The position of the next frame mark after pos, or batch.size() when there is none.
std::size_t nextFrameStart(ByteView batch, std::size_t pos)
{
    for (std::size_t i = pos + 1; i + 1 < batch.size(); ++i)
        if (frameStartsAt(batch, i))
            return i;
    return batch.size();
}

} // namespace

void decodeDatagramBatch(ByteView batch,
                         const std::function<void(ByteView payload)>& deliver,
                         const std::function<void()>& onLengthError)
{
    std::size_t pos = 0;
    while (batch.size() - pos > kFrameHeaderSize) {
        if (!frameStartsAt(batch, pos)) {
            pos = nextFrameStart(batch, pos);
            continue;
        }
        const std::size_t length = (std::size_t{batch[pos + 2]} << 8) | batch[pos + 3];
        if (batch.size() - pos - kFrameHeaderSize < length) {
            onLengthError();
            return;
        }
        deliver(batch.subspan(pos + kFrameHeaderSize, length));
        pos += kFrameHeaderSize + length;
    }
}

} // namespace linkvane::relay
