// The tunnel answer reader: a failure exactly when the text does not begin with "*", and
// a relay it reads survives being written out as the service writes it and read again.
#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "service/TunnelAnswer.h"

using namespace linkvane;
using service::TunnelAnswer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(fuzz::asText(data, size));
    const TunnelAnswer answer = service::readTunnelAnswer(text);

    const bool starred = !text.empty() && text.front() == '*';
    fuzz::require((answer.kind == TunnelAnswer::Kind::Failed) == !starred, "only an answer without \"*\" fails");
    if (answer.kind == TunnelAnswer::Kind::Unusable)
        fuzz::require(!answer.why.empty(), "an unusable answer says why");
    if (answer.kind != TunnelAnswer::Kind::Relay)
        return 0;
    fuzz::require(!answer.host.empty(), "a relay has a host");
    fuzz::require(answer.port >= 1 && answer.port <= 65535, "a relay port is a port number");

    // Its texts came out of parsed JSON, so they are valid UTF-8 and dump as they are.
    const nlohmann::json relay = {{"host", answer.host}, {"port", answer.port}, {"token", answer.token}};
    const TunnelAnswer again = service::readTunnelAnswer("*:" + relay.dump());
    fuzz::require(again.kind == TunnelAnswer::Kind::Relay && again.host == answer.host && again.port == answer.port
                      && again.token == answer.token,
                  "a relay read back from its own text is the same relay");
    return 0;
}
