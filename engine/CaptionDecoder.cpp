#include "engine/CaptionDecoder.h"

#include "engine/AnsiCodec.h"
#include "engine/CaptionCodes.h"

namespace engine {

namespace {

void push(std::vector<CaptionOp>& ops, CaptionOpKind kind, char16_t value = 0)
{
    ops.push_back(CaptionOp{kind, QString(), value});
}

} // namespace

void CaptionDecoder::decode(QByteArrayView bytes, std::vector<CaptionOp>& ops)
{
    for (const char b : bytes)
        byte(static_cast<unsigned char>(b), ops);
}

void CaptionDecoder::byte(unsigned char b, std::vector<CaptionOp>& ops)
{
    switch (m_state) {
    case State::Code:
        m_code = b;
        switch (b) {
        case EscapeLeft: push(ops, CaptionOpKind::Justify, u'L'); break;
        case EscapeCentre: push(ops, CaptionOpKind::Justify, u'C'); break;
        case EscapeRight: push(ops, CaptionOpKind::Justify, u'R'); break;
        case EscapeItalic:
        case EscapeRate: break;
        default: push(ops, CaptionOpKind::Forget); break; // and the byte after the code is skipped
        }
        m_state = escapeLength(b) == 2               ? State::Plain
            : (b == EscapeItalic || b == EscapeRate) ? State::Argument
                                                     : State::Skip;
        return;
    case State::Argument:
        m_state = State::Plain;
        if (m_code == EscapeRate)
            push(ops, CaptionOpKind::Rate, b);
        else if (b == '1' || b == '0')
            push(ops, CaptionOpKind::Italic, b == '1' ? 1 : 0);
        return;
    case State::Skip: m_state = State::Plain; return;
    case State::Plain: break;
    }

    switch (b) {
    case VT: m_state = State::Code; return;
    case CR: push(ops, CaptionOpKind::LineEnd); return;
    case BEL: // BEL: push a blank screenful; the line end it owes comes at the end of the string
        push(ops, CaptionOpKind::Blank);
        ++m_owedLineEnds;
        return;
    case FF: // FF: drop what is pending and black out the caption; a line end is owed too
        push(ops, CaptionOpKind::Clear);
        ++m_owedLineEnds;
        return;
    case TAB: push(ops, CaptionOpKind::Forget); return;
    case BS: push(ops, CaptionOpKind::Backspace); return;
    case US: push(ops, CaptionOpKind::ItalicToggle); return;
    case DEL: return; // never shown
    case '^': push(ops, CaptionOpKind::Note); return;
    default: break;
    }
    if (drawsNothing(b))
        return;
    // Characters in a row make one run.
    if (ops.empty() || ops.back().kind != CaptionOpKind::Text)
        ops.push_back(CaptionOp{CaptionOpKind::Text, QString(), 0});
    ops.back().text.append(ansiChar(b));
}

void CaptionDecoder::finish(std::vector<CaptionOp>& ops)
{
    // The owed line ends are bytes at the end of the string: an escape still open
    // reads them as its own.
    while (m_owedLineEnds > 0) {
        --m_owedLineEnds;
        byte(CR, ops);
    }
    while (m_state != State::Plain)
        byte(0, ops);
}

std::vector<CaptionOp> CaptionDecoder::decodeString(QByteArrayView bytes)
{
    std::vector<CaptionOp> ops;
    CaptionDecoder decoder;
    decoder.decode(bytes, ops);
    decoder.finish(ops);
    return ops;
}

} // namespace engine
