#pragma once

#include "ui/kit/UiStyle.h"

namespace orvanta::tokens
{

// The base colour strings of one theme. Tokens that always carry equal values share one entry;
// the tokens fixed per theme are set by makePalette.
struct ThemeColors {
    const char* tint; // also titlebar
    const char* line;
    const char* activeBg;
    const char* gold;
    const char* goldHover;
    const char* goldDeep; // also focus
    const char* goldText; // also primary
    const char* goldSoft; // also primarySoft
    const char* goldEdge;
    const char* onGold; // also the dark theme's onBrand
    const char* swOn;
    const char* ai; // also info
    const char* aiSoft; // also accentSoft and infoSoft
    const char* selectedFill;
    const char* canvas;
    const char* surface;
    const char* surface2;
    const char* border;
    const char* ink;
    const char* muted;
    const char* faint;
    const char* success;
    const char* successSoft;
    const char* warning;
    const char* warningSoft;
    const char* danger;
    const char* dangerSoft;
    const char* rec;
    const char* hoverBg;
};

extern const ThemeColors kLight;
extern const ThemeColors kDark;

Palette makePalette(const ThemeColors& colors, bool dark);

} // namespace orvanta::tokens
