/*
 * Holds the light and the dark colour table and expands either one into a full Palette. A table
 * carries one string for each base colour; makePalette copies them over, feeds several palette
 * fields from one entry where they share a colour, then adds the fields chosen by its `dark` flag
 * alone. Nothing ties the flag to the table, so they must be passed as a pair: kLight with false,
 * kDark with true.
 */
#include "ui/kit/DesignTokens.h"

namespace orvanta::tokens
{

// Entries are matched to ThemeColors by position alone; the trailing names are only comments. Two
// swapped entries still compile and paint the wrong colours, and one left out shifts those after
// it and leaves hoverBg null.
const ThemeColors kLight = {
    "#E9EBEE", // tint
    "rgba(22,24,29,0.08)", // line
    "rgba(22,24,29,0.09)", // activeBg
    "#FBBF24", // gold
    "#FCCB4F", // goldHover
    "#D17F00", // goldDeep
    "#8F5A00", // goldText
    "#FEF3D6", // goldSoft
    "rgba(209,127,0,0.42)", // goldEdge
    "#16181D", // onGold
    "#3A3F47", // swOn
    "#2F5D8C", // ai
    "#E7EEF6", // aiSoft
    "rgba(209,127,0,0.14)", // selectedFill
    "#F7F8F9", // canvas
    "#FFFFFF", // surface
    "#EEF0F2", // surface2
    "#D9DCE1", // border
    "#16181D", // ink
    "#50565F", // muted
    "#61676F", // faint
    "#1A6E44", // success
    "#E5F2EB", // successSoft
    "#A4521C", // warning
    "#FBEEE4", // warningSoft
    "#9E2430", // danger
    "#F8E8EA", // dangerSoft
    "#C9312A", // rec
    "rgba(22,24,29,0.05)", // hoverBg
};

// Must keep the same order as kLight. The soft tokens are translucent here and solid there
// (goldSoft is 14% gold against #FEF3D6), so in this theme they blend with whatever they are
// painted over.
const ThemeColors kDark = {
    "#0F1114", // tint
    "rgba(255,255,255,0.07)", // line
    "rgba(255,255,255,0.09)", // activeBg
    "#FBBF24", // gold
    "#FCCB4F", // goldHover
    "#F5A524", // goldDeep
    "#FCD34D", // goldText
    "rgba(251,191,36,0.14)", // goldSoft
    "rgba(251,191,36,0.45)", // goldEdge
    "#16181D", // onGold
    "#AEB4BD", // swOn
    "#96B8DD", // ai
    "rgba(150,184,221,0.14)", // aiSoft
    "rgba(251,191,36,0.16)", // selectedFill
    "#15181C", // canvas
    "#1B1E23", // surface
    "#111316", // surface2
    "#2E333A", // border
    "#E8EAED", // ink
    "#A3A9B2", // muted
    "#959BA4", // faint
    "#4CC38A", // success
    "rgba(76,195,138,0.14)", // successSoft
    "#ECA575", // warning
    "rgba(236,165,117,0.14)", // warningSoft
    "#F27D84", // danger
    "rgba(242,125,132,0.14)", // dangerSoft
    "#FF5A4A", // rec
    "rgba(255,255,255,0.05)", // hoverBg
};

Palette makePalette(const ThemeColors& c, bool dark)
{
    const auto s = [](const char* text) { return QString::fromLatin1(text); };
    Palette p;
    p.tint = s(c.tint);
    p.line = s(c.line);
    p.activeBg = s(c.activeBg);
    p.gold = s(c.gold);
    p.goldHover = s(c.goldHover);
    p.goldDeep = s(c.goldDeep);
    p.goldText = s(c.goldText);
    p.goldSoft = s(c.goldSoft);
    p.goldEdge = s(c.goldEdge);
    p.onGold = s(c.onGold);
    p.swOn = s(c.swOn);
    p.ai = s(c.ai);
    p.aiSoft = s(c.aiSoft);
    p.selectedFill = s(c.selectedFill);
    p.canvas = s(c.canvas);
    p.surface = s(c.surface);
    p.surface2 = s(c.surface2);
    // titlebar has no entry of its own: a change to tint changes both, just as goldText also
    // drives primary and aiSoft drives accentSoft and infoSoft.
    p.titlebar = s(c.tint);
    p.border = s(c.border);
    p.ink = s(c.ink);
    p.muted = s(c.muted);
    p.faint = s(c.faint);
    p.primary = s(c.goldText);
    p.primarySoft = s(c.goldSoft);
    p.accentSoft = s(c.aiSoft);
    p.success = s(c.success);
    p.successSoft = s(c.successSoft);
    p.warning = s(c.warning);
    p.warningSoft = s(c.warningSoft);
    p.danger = s(c.danger);
    p.dangerSoft = s(c.dangerSoft);
    p.info = s(c.ai);
    p.infoSoft = s(c.aiSoft);
    p.rec = s(c.rec);
    p.hoverBg = s(c.hoverBg);
    p.focus = s(c.goldDeep);

    // Fixed per theme.
    p.surface3 = s(dark ? "#23272D" : "#E4E7EB");
    p.borderStrong = s(dark ? "#3A4048" : "#C4C9D0");
    // Copied from the field above, so borderStrong has to be set first or the thumb's colour would
    // be empty.
    p.scrollThumb = p.borderStrong;
    p.primaryStrong = s(dark ? "#FDE08A" : "#6E4500");
    p.selection = s(dark ? "rgba(251,191,36,0.22)" : "#FDE7B0");
    p.thumbStart = s(dark ? "#2A2E35" : "#3A3F47");
    p.thumbEnd = s(dark ? "#3A4048" : "#5B616B");
    p.selectionStrong = s(dark ? "rgba(251,191,36,0.42)" : "rgba(209,127,0,0.40)");
    // onGold is the same dark ink in both tables, so the light theme's white has to be given here.
    p.onBrand = dark ? s(c.onGold) : s("#FFFFFF");
    return p;
}

} // namespace orvanta::tokens
