// Reader and writer against digests of their results, taken from an earlier build that is
// known to be right: every tree read from a family of damaged and intact inputs, and every
// byte written back from it, must stay exactly what it was while the library is reworked
// for speed. A failure names the seed text and the reader settings; the inputs are made
// here, deterministically, so nothing outside this file is needed.

#include "xml_test_util.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using xmltest::Dump;
using xmltest::Utf16Le;

namespace {

QString L(const char* s)
{
    return QString::fromUtf8(s);
}

// Texts that between them hold every construct the reader knows.
const char* const kSeeds[] = {
    // a settings file as the store writes it
    "<?xml version=\"1.0\" encoding=\"UTF-16\" parser=\"x\"?>\r\n<Ustawienia>\r\n\t<Skala>100</Skala>\r\n"
    "\t<Form Name=\"Formularz1\" Klasa=\"TMainForm\">\r\n\t\t<Pozycja>\r\n\t\t\t<Left>101</Left>\r\n"
    "\t\t\t<Stan>wsNormal</Stan>\r\n\t\t</Pozycja>\r\n\t\t<Wlasciwosci>\r\n"
    "\t\t\t<cp.PortData>USB;FT1A;Konwerter &quot;zażółć&quot; &amp; &lt;gęślą&gt;</cp.PortData>\r\n"
    "\t\t\t<Ostatni>linia 1&#13;&#10;linia 2</Ostatni>\r\n\t\t</Wlasciwosci>\r\n\t</Form>\r\n</Ustawienia>\r\n",
    // declarations, comments, CDATA, empty-element tags, odd attributes
    "<!DOCTYPE doc SYSTEM \"x.dtd\">\n<!-- komentarz -- z myślnikami -->\n<doc a='1' b=\"x'y\" \"bare\" c d = \"2\">"
    "tekst<![CDATA[ <nie> &amp; ]]>po<e/>za e<f x=\"\"/>\n<?pi a=\"1\"?>koniec<![cdata[drugi]]></doc>",
    // elements without end tags, mismatched end tags, nesting
    "<html><body><p>jeden<br>dwa<br>trzy</p><ul><li>a<li>b</ul><P>duże</p></body></html>",
    // blanks everywhere, processing instruction without attributes, trailing text
    "  <?xml?>  \t\r\n<a  x = \"1\"   y=\"2\" >  w  <b>  v  </b  >  z  </a >  ogon  ",
};

// Deterministic damage: cuts, inserted markup characters and dropped runs.
QString Mutate(const QString& seed, uint32_t n)
{
    static const char16_t kChars[] = u"<>/=\"'!?&-[] \r\n\tAż;#";
    uint32_t x = 2463534242u ^ (n * 2654435761u);
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    QString s = seed;
    const int edits = 1 + int(next() % 4);
    for (int e = 0; e < edits && !s.isEmpty(); ++e) {
        const qsizetype at = qsizetype(next() % uint32_t(s.size()));
        switch (next() % 3) {
        case 0: s.truncate(at + 1); break;
        case 1: s.insert(at, QChar(kChars[next() % (sizeof kChars / sizeof kChars[0] - 1)])); break;
        default: s.remove(at, 1 + qsizetype(next() % 6)); break;
        }
    }
    return s;
}

// Everything observable about one load: its result, the tree, and what the writer makes of
// it in both encodings and with both document settings that change the output.
void Record(QCryptographicHash& h, const QByteArray& input, int mode)
{
    TqvXML x;
    x.SetAllowNoEndTag(mode & 1);
    x.SetTrimData(!(mode & 2));
    const bool ok = x.LoadFromBuffer(input, mode & 4);
    h.addData(QByteArrayView(ok ? "1" : "0"));
    h.addData(Dump(x, true).toUtf8());
    x.SetUnicode(true);
    h.addData(x.SaveToByteArray());
    h.addData(x.SaveToByteArray(true));
    x.SetUnicode(false);
    x.SetSaveEmptyNode(true);
    x.SetUseShortNode(mode & 2);
    h.addData(x.SaveToByteArray());
}

// SHA-256 per seed and reader mode (bit 0 AllowNoEndTag, bit 1 no trimming, bit 2 forced
// UTF-16 without a mark, bit 3 the input as single-byte text instead of UTF-16 with a mark).
const char* const kDigests[4][16] = {
    {
        "4cb8246a420a0b8c9825dd2562eb7a91f7ad34249ad41af2e89f5600cf71e26f",
        "3d11ecb949a02a01b81db351820410dc4e47afebbfd393727399c21f9de34098",
        "f74ebef8a89b282a29834daa3f3820d91162d48f76cd48b52a0facdc32d1f954",
        "a5513a8eefb04501aa1fd57bb64d66efc5eb9dd3f8958c120d6925bf1e9bf296",
        "1ef57d61bc4e3124011ee373324586f366780da7626699b9d50e7b72cb32335d",
        "43acc2fc8d600752d04926a971cdd0d5ba65dab586ecdd1ffac658781b8cffb7",
        "a7e0da7c3a0bc83123884b02aaf2ef0099ad3a984db76389f6aedb9dd5daae1f",
        "badca8fedeeafc8315bd78d196727fa52dd31eb315bdbe7a3c3006e64ceba56f",
        "5d4377fd4a04369964a754054e3233f69b56a8c328b74bfc738bfa45ea8d6b20",
        "c26b49da88fe1f3951f4c1efd4e6f61ac857736082c917ea390f7594b374a3bb",
        "04999c96a12d7b438c1c4d72ca23573990339c1a1d22ab708dfff713d8dbc097",
        "fe43e969f5ebcd6fa3a2a8dfd054f9694570a64e2d5c82366d7759a8f2fd8f0f",
        "b189aaa69ba41e16dff473801ed61708171ae4eb84aea98bd6577ef05029656b",
        "2026a262e248fae3e9ca1ca0a437ea8ec85d124b01ccca02ca209c4edcf7c450",
        "471ea99e6d3e50ca053551173ba781bc5fdb7f0ac34d77a0bc344a634da96e8c",
        "174ad1125ebd1b338214191ac70becd29bf106435177f44f1e89ceb244dc7a72",
    },
    {
        "709f00a242ca578a82e0e3723f53f141b1e86abbd2bd11fc95dbf39f88c281db",
        "ac96b9994e4769d2ed8375d729e97ef146c114573994f95a79f00e14bacc1fa5",
        "fc10a765c8358d87b4bb0c698662d18ab5787e67eb2c7313e59f0e03d129c1fe",
        "a66518ddc470dd3a83f07e73a6089b9d9e8b3eaf754b26481d105fec90c1b278",
        "bd6379cbedf4d763fdb91d0409bfcf2ce9dffec68320df98c8bb122f1421eac7",
        "f211c11200734a4aa3b3e26038340c3be57ab9e16ce14d4ecfb07a6c5235de3a",
        "f1b673fa6f82167d585bb01932376494d145a10702ba3410e3501477e1afd1f7",
        "51accfede0c5ea2f40eb722a36ab00ed590166d096f099b4df5ccacd76596662",
        "f85ef2ba553e05fa93a1d7667c39ecfbd7b6f02e85aaa7ab912e8c18b5616794",
        "32a967c91a581125901b440d3e8cc265c9cfd420c1f46dc9dd7d04ba39869fa5",
        "b401239502b3c16303ace8caad2519a945ea1340b0aac843fe532abe3516f226",
        "bae5cd94290149d02fec96c42d136ec6545c2444eced09d336fca1114019cc41",
        "8249fc4a5b7d1fe2e973e9b429dfed1c0ac7ab3bf33962c7c4c0469f8bfacb9d",
        "07e536fda31b1f72b3935863005435384ef4675a2228052b40cf79f2fbd85a04",
        "ee733bcb73ee3a8dc056f5ba825b9a62e4071b47d751d094967c1f6e634323a5",
        "d6d837c0c65763a44fa81f59ca1a7c587f1a67a96abf309e0f36c8c67b79a205",
    },
    {
        "2a03fbc7cd91392bb627288e9da4eb9f8e2de1cc0c5a0c290b2ec8f9659a159f",
        "1bff459476863b7f79076aeabbbccb6fc748ecbaa5dbcff7c837196df84e0613",
        "4f7964e9b225f7062ebd15a52388045697dc17b965bccaaea15037f56d5d84bd",
        "b20629e7b8801fca857bb283d98e47661aa11e4d6d0584482db5d3fa79997b84",
        "b2cc71cadf8c8830d45f55513a8f5bc9b6f11372a0f4053456834bf3730a9c4e",
        "a4220dac63965af5c4185f51f99c2237e7767b716d8f34eeb3ab417523aa6aa2",
        "b1578796bef3c5748e6d19726354376cc8a0e8398cbc3b14e12e54d1c6714564",
        "34fd380ecd79bb6f26570cfc40f1305f390d33c10cb97cd3477d74ca57de9deb",
        "15bb8cdf3cf3ef7ec4a88caa3090689646a3e0fb63410154aa9d72df30de1557",
        "811632c768fcc6797feac77ede20a58288705273f8bb0c427a8ddcb88f8e3d9f",
        "3bfdcdb5c800bc8cb04f2a1c6cd7d2172c3cbe6496412323b1de9a86363cd562",
        "7a2dc006e1091f34ffa6ff82d709662b66471e93544e9d8f0039a9112b7b8bd4",
        "901aec3fb33b81bcfec539cd18f914f1e465efdf7408109a0c47405b291c4ada",
        "319d84d1aa793890e6cba0b1ec3af9bf82dec6c7477cc8751b46a565b6a0741f",
        "67286e9e94b076d6dc7850dac7e3b9e8e6f43e35a9124bae5689dfbf5fdd2741",
        "886105f40d9bb79c8e4286960cf5af047c179b82bfacc40b15d2ef4ee6888213",
    },
    {
        "e2d3480ba07d1ead12a36f13b8a11dd9da593b8868f22ba2cf967c6494afe9f0",
        "8903bbac0b0b99f4eca973e3c05de4235055e82d63726a92b12ad5692631cb72",
        "a41e995caa140f9ffeb011e126bea9be2c46f8eb9a9a5eac7b62f4280c42267e",
        "ce24f75d84a6c8c34ef4f47a74b7b06091703d4e15056de6b167b32f3459a0b2",
        "9db2ed3b959bef2177c38ebb91542aabeb1513bac362d090d1d306330dbd92db",
        "3fc2823e5765398a8458c12678bab0385a4837d858657fdf8850f2d5b1c39e72",
        "8d6dda4ace56a9499c870d568eff5b5f7b40959540b817aa3ffff84ad0ac112e",
        "15f12e7b4bb10394907054eae275c21e6870e24374d853bf8c8c659101f28ff9",
        "c6ecaf4e1659d2d15925fcff97496b005e99294914e969f273cb53d272c962c0",
        "c91fd2c98a7d27c9a1ddb3caddfa314da185aaeb418cd6cc3887955924df1af2",
        "58066d93bb4b68ab632478b131cb24623cc9b87299acdc5ac1815ff241fb9f87",
        "275cdd65a0d88b741dfd9c402b014ba1dae1d2a214e36ba9ef41ff51ed3f0094",
        "fd4a5f2357a90eca7dd8013a41a2a1217257e2325376ff23a3c26b38056a2094",
        "4010752a14245797d3013837641d9f8b8870cb77e1d38fb3e45876a2dd6d2bf9",
        "06ed73da8f881ef02028a0fd3dada2ee28bf2a28881615a63deba82afb0702dd",
        "8e37b6f049b18144ea39d5fd391175c1302e83289f0163348d8f8009564da8f3",
    },
};

TEST(XmlPinned, ReadAndWriteKeepTheirBytes)
{
    for (int seed = 0; seed < 4; ++seed) {
        const QString text = L(kSeeds[seed]);
        for (int mode = 0; mode < 16; ++mode) {
            QCryptographicHash h(QCryptographicHash::Sha256);
            for (uint32_t n = 0; n < 150; ++n) {
                const QString in = n == 0 ? text : Mutate(text, n * 16 + uint32_t(mode));
                // single-byte input: every character of the text that fits in one byte
                QByteArray bytes;
                if (mode & 8) {
                    for (QChar c : in)
                        bytes.append(char(c.unicode() & 0xFF));
                } else {
                    bytes = Utf16Le(in, !(mode & 4));
                }
                Record(h, bytes, mode);
            }
            EXPECT_EQ(h.result().toHex(), QByteArray(kDigests[seed][mode])) << "seed " << seed << " mode " << mode;
        }
    }
}

} // namespace
