#pragma once
// Sections of other forms as their stores leave them in the shared settings file (placement,
// component values), for settings files of programs with many windows.

#include "xml/qvXML.h"

inline void AppendFormSections(TqvXML& doc, int forms)
{
    for (int i = 0; i < forms; ++i) {
        TqvXMLNode* s = doc.Append(QStringLiteral("Form%1").arg(i));
        TqvXMLNode* pos = s->Append(QStringLiteral("FormPos"));
        for (const char* n : {"Width", "Height", "Top", "Left", "State", "SkalaFormy"})
            pos->Append(QString::fromLatin1(n), 100 + i);
        TqvXMLNode* comp = s->Append(QStringLiteral("Comp"));
        for (int c = 0; c < 8; ++c) {
            TqvXMLNode* k = comp->Append(QStringLiteral("Komponent%1").arg(c));
            k->Append(QStringLiteral("Tekst"), QStringLiteral("wartość %1 \"zażółć\" & <gęślą>").arg(c));
            k->Append(QStringLiteral("Liczba"), 115200 + c);
        }
    }
}
