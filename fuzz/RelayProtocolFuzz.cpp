// The relay's datagram frame decoder and its answer check. Any bytes: every payload
// delivered lies inside them right after its frame header, in order, is not empty and no
// larger than the largest datagram, and the bytes left for the next read are the end of
// them, never more than one frame of the largest datagram. Frames encoded from the input's parts come back
// as those parts, wherever the reads split them. The answer check accepts exactly
// "V1CCR200".
#include <algorithm>

#include "FuzzCheck.h"
#include "relay/RelayProtocol.h"

using namespace linkvane;
using relay::ByteView;

namespace {

void checkAnyBatch(ByteView batch)
{
    const std::uint8_t* last = batch.data();
    const std::size_t used = relay::decodeDatagramFrames(batch, [&](ByteView payload) {
        const std::uint8_t* header = payload.data() - relay::kFrameHeaderSize;
        fuzz::require(header >= last && payload.data() + payload.size() <= batch.data() + batch.size(),
                      "payloads lie inside the batch, in order, without overlap");
        fuzz::require(header[0] == relay::kFrameMark0 && header[1] == relay::kFrameMark1,
                      "a payload follows a frame mark");
        fuzz::require(((std::size_t{header[2]} << 8) | header[3]) == payload.size(),
                      "a payload has its announced length");
        fuzz::require(!payload.empty() && payload.size() <= relay::kMaxDatagramPayload,
                      "a payload is a datagram the tunnel carries");
        last = payload.data() + payload.size();
    });
    fuzz::require(used <= batch.size() && batch.data() + used >= last, "what is kept comes after every payload");
    fuzz::require(batch.size() - used < relay::kFrameHeaderSize + relay::kMaxDatagramPayload,
                  "what is kept is at most one frame of the largest datagram");
}

// The input cut into parts at each 0x00 0x00 pair; empty parts left out, each part
// cut to the largest datagram the tunnel carries.
std::vector<ByteView> partsOf(ByteView input)
{
    std::vector<ByteView> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < input.size(); ++i) {
        if (input[i] == 0 && input[i + 1] == 0) {
            if (i > start)
                parts.push_back(input.subspan(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    if (start < input.size())
        parts.push_back(input.subspan(start));
    for (ByteView& part : parts)
        part = part.first(std::min(part.size(), relay::kMaxDatagramPayload));
    return parts;
}

void checkRoundTrip(ByteView input)
{
    const std::vector<ByteView> parts = partsOf(input);
    relay::Bytes batch;
    for (const ByteView part : parts) {
        const relay::Bytes frame = relay::encodeDatagramFrame(part);
        fuzz::require(frame.size() == part.size() + relay::kFrameHeaderSize, "a frame is its header and payload");
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    // Fed in two reads, split where the input's length says.
    const std::size_t cut = batch.empty() ? 0 : input.size() % (batch.size() + 1);
    relay::DatagramFrameReader reader;
    std::size_t next = 0;
    const auto deliver = [&](ByteView payload) {
        fuzz::require(next < parts.size()
                          && std::equal(payload.begin(), payload.end(), parts[next].begin(), parts[next].end()),
                      "frames come back as the parts they were made of");
        ++next;
    };
    reader.feed(ByteView(batch).first(cut), deliver);
    reader.feed(ByteView(batch).subspan(cut), deliver);
    fuzz::require(next == parts.size() && reader.held() == 0, "every frame comes back");
}

void checkAnswer(ByteView bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fuzz::require(relay::acceptsTunnel(bytes) == (text == relay::kAcceptingAnswer), "only V1CCR200 accepts the tunnel");
    if (bytes.size() >= relay::kAnswerSize)
        fuzz::require(relay::acceptsTunnel(bytes.first(relay::kAnswerSize))
                          == text.starts_with(relay::kAcceptingAnswer),
                      "an answer's first eight bytes decide");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    checkAnyBatch(input);
    checkRoundTrip(input);
    checkAnswer(input);
    return 0;
}
