// What a program sends to the holder of a line, cut anywhere: the reader never keeps more than
// it is given plus one message, and every message is taken or refused with a reason.

#include "service/line_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace sdx::service;
    MessageReader reader;
    std::size_t at = 0;
    // The first byte says where the input is cut into the pieces the socket delivers.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    while (at < size) {
        const std::size_t length = std::min(piece, size - at);
        reader.feed(QByteArrayView(reinterpret_cast<const char *>(data + at), qsizetype(length)));
        at += length;
        while (std::optional<ClientMessage> message = reader.next()) {
            if (const auto *error = std::get_if<MessageError>(&*message);
                error && error->reason.isEmpty())
                std::abort();
            if (const auto *request = std::get_if<SendRequest>(&*message);
                request && request->values.size() > sdx::kMaxGroups)
                std::abort();
        }
    }
    // What a holder's frame line says reads back, whatever the bytes.
    (void)ReadServerLine(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
