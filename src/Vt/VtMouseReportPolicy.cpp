#include "Vt/VtMouseReportPolicy.h"

#include <algorithm>

#include "Vt/VtModes.h"
#include "Vt/VtMouseEvent.h"

namespace qm::VtMouseReportPolicy {

namespace {

void appendMouseNumber(QByteArray& out, int value) { out.append(QByteArray::number(value)); }

void appendMouseUtf8(QByteArray& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.append(char(codePoint));
    } else {
        out.append(char(0xC0 | (codePoint >> 6)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

QByteArray report(const VtMouseEvent& event, const VtModes& modes, int columns, int rows) {
    using Tracking = VtMouseTracking;
    using Kind = VtMouseEvent::Kind;
    using Button = VtMouseEvent::Button;
    if (modes.mouseTracking == Tracking::off) return {};
    const bool wheel = event.button >= Button::wheelUp;
    if (event.kind == Kind::release && (wheel || modes.mouseTracking == Tracking::x10)) return {};
    if (event.kind == Kind::motion) {
        const bool held = event.button != Button::none && !wheel;
        if (modes.mouseTracking == Tracking::anyEvent) {
            // any motion is reported
        } else if (modes.mouseTracking != Tracking::buttonEvent || !held) {
            return {};
        }
    }
    if (event.kind == Kind::press && event.button == Button::none) return {};

    int code = 0;
    switch (event.button) {
    case Button::left: code = 0; break;
    case Button::middle: code = 1; break;
    case Button::right: code = 2; break;
    case Button::none: code = 3; break;
    case Button::wheelUp: code = 64; break;
    case Button::wheelDown: code = 65; break;
    case Button::wheelLeft: code = 66; break;
    case Button::wheelRight: code = 67; break;
    }
    const bool sgr = modes.mouseEncoding == VtMouseEncoding::sgr;
    // Only SGR tells which button was released.
    if (event.kind == Kind::release && !sgr) code = 3;
    if (event.kind == Kind::motion) code += 32;
    if (modes.mouseTracking != Tracking::x10) {
        if (event.shift) code += 4;
        if (event.meta) code += 8;
        if (event.control) code += 16;
    }
    const int column = std::clamp(event.column, 0, columns - 1) + 1;
    const int row = std::clamp(event.row, 0, rows - 1) + 1;

    QByteArray report("\x1b[");
    switch (modes.mouseEncoding) {
    case VtMouseEncoding::sgr:
        report.append('<');
        appendMouseNumber(report, code);
        report.append(';');
        appendMouseNumber(report, column);
        report.append(';');
        appendMouseNumber(report, row);
        report.append(event.kind == Kind::release ? 'm' : 'M');
        return report;
    case VtMouseEncoding::urxvt:
        appendMouseNumber(report, code + 32);
        report.append(';');
        appendMouseNumber(report, column);
        report.append(';');
        appendMouseNumber(report, row);
        report.append('M');
        return report;
    case VtMouseEncoding::utf8:
        if (column + 32 > 0x7FF || row + 32 > 0x7FF) return {};
        report.append('M');
        appendMouseUtf8(report, char32_t(code + 32));
        appendMouseUtf8(report, char32_t(column + 32));
        appendMouseUtf8(report, char32_t(row + 32));
        return report;
    case VtMouseEncoding::x10:
        // One byte per coordinate: cells past 223 cannot be told.
        if (column + 32 > 0xFF || row + 32 > 0xFF) return {};
        report.append('M');
        report.append(char(code + 32));
        report.append(char(column + 32));
        report.append(char(row + 32));
        return report;
    }
    return {};
}

}  // namespace qm::VtMouseReportPolicy
