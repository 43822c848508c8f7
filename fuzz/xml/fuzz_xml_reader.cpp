// Feeds arbitrary bytes to the XML reader under each of its settings, then writes the
// resulting tree back and reads that again: nothing may read outside its input, crash or
// leak, whatever the bytes.

#include "xml/qvXML.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the reader settings; the rest is the input.
    const uint8_t mode = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    TqvXML x;
    x.SetAllowNoEndTag(mode & 1);
    x.SetTrimData(!(mode & 2));
    int seen = 0;
    TqvXMLOnParseNode cb;
    if (mode & 4)
        cb = [&seen, mode](TqvXML*, TqvXMLNode* n, bool& discard, bool& stop) {
            ++seen;
            discard = (n->Name().size() % 3) == 0;
            stop = (mode & 8) && seen > 16;
        };
    x.LoadFromBuffer(input, mode & 16, cb);

    // whatever was read can be written and read back
    const QByteArray out = x.SaveToByteArray();
    TqvXML y;
    y.SetAllowNoEndTag(mode & 1);
    y.LoadFromBuffer(out);
    (void)y.SaveToString();
    return 0;
}
