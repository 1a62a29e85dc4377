/*
 * Splits a form body at "&" and at each pair's first "=", and decodes names and values only after
 * that, so an encoded "%26" or "%3D" stays data.
 */
#include "FormFields.h"

#include <algorithm>
#include <cctype>

namespace linkvane::test {

namespace {

int hexDigit(char c)
{
    if (std::isdigit(static_cast<unsigned char>(c)))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string formDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> parseFormFields(const std::string& body)
{
    std::map<std::string, std::string> fields;
    std::size_t begin = 0;
    while (begin <= body.size()) {
        // Without a further "&", find gives npos and min turns it into the body's size; begin then
        // passes the size and the loop ends.
        const std::size_t end = std::min(body.find('&', begin), body.size());
        const std::string pair = body.substr(begin, end - begin);
        const std::size_t equals = pair.find('=');
        if (!pair.empty())
            fields[formDecode(pair.substr(0, equals))] =
                equals == std::string::npos ? "" : formDecode(pair.substr(equals + 1));
        begin = end + 1;
    }
    return fields;
}

} // namespace linkvane::test
