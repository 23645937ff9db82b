/*
 * Checks how an event description is split into its parts and how a compiled message turns a
 * binary event record into text. The parser tests compare the parts directly. The other tests emit
 * an event, keep a copy of its record, compile a description against the event class and run the
 * result over that copy. Some of them change bytes in the copy first, to show what is printed for
 * unusual stored values. A record must have been captured before a message is run.
 */
#include "plugins/builtin/archmsgformat/ArchMsgFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "trace/EventSource.h"

namespace {

using archmsg::EventDescription;
using archmsg::parseEventDescription;

// A keyword counts at the start of a line and needs a blank after it, so "DISPLAY" directly before
// a line end is plain text. A display runs on over the following lines until an empty line or
// another keyword, and a later DISPLAY replaces an earlier one. One made of blanks alone gives no
// display at all. Carriage returns are kept as ordinary characters.
TEST(EventDescription, KeywordLines) {
    struct Case {
        const char* description;
        const char* text;
        const char* display;  // null: none
        const char* key;      // null: none
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"DISPLAY first %{A}\nsecond\n\nafter", "after", "first %{A}\nsecond", nullptr, {}},
        {"intro\nDISPLAY one\nDISPLAY two", "intro", "two", nullptr, {}},
        {"line\n", "line\n", nullptr, nullptr, {}},
        {"a\n\nb", "a\n\nb", nullptr, nullptr, {}},
        {"DISPLAY   \t", "", nullptr, nullptr, {}},
        {"DISPLAY \n  indented", "", "indented", nullptr, {}},
        {"PRIMARY KEY  ID \nTAGS UNPREDICTABLE  imp_def\nrest", "rest", nullptr, "ID", {"UNPREDICTABLE", "imp_def"}},
        {"DISPLAY x\nTAGS T\nmore", "more", "x", nullptr, {"T"}},
        {"DISPLAY\nplain", "DISPLAY\nplain", nullptr, nullptr, {}},
        {"text\r\nDISPLAY d\r", "text\r", "d\r", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const EventDescription parsed = parseEventDescription(c.description);
        EXPECT_EQ(parsed.text, c.text);
        EXPECT_EQ(parsed.display.has_value(), c.display != nullptr);
        if (c.display != nullptr && parsed.display) {
            EXPECT_EQ(*parsed.display, c.display);
        }
        EXPECT_EQ(parsed.primaryKey.has_value(), c.key != nullptr);
        if (c.key != nullptr && parsed.primaryKey) {
            EXPECT_EQ(*parsed.primaryKey, c.key);
        }
        // The tags are compared as a set, so their order in the description does not matter.
        EXPECT_EQ(parsed.tags, std::unordered_set<std::string>(c.tags.begin(), c.tags.end()));
    }
}

// A source with one field of each kind that messages print, and the last record it emitted, copied into a block of
// exactly the record's size so that any read beyond it is caught.
class MessageFormat : public testing::Test {
protected:
    using Source = hx::EventSource<uint32_t, bool, uint8_t, uint8_t, const char*, const char*, uint64_t, double>;

    // The order of the addField calls must match the template arguments of Source, because emit
    // passes its values by position. It also gives the fields their indexes, which field() uses
    // below.
    MessageFormat() : source_("ArchMsg.Warning.event", "") {
        source_.addField("ADDR", "", 0, 4);
        source_.addField("OK", "", 2, 1);
        source_.addField("MODE", "", 0, 1);
        source_.addField("LEVEL", "", 3, 1);
        source_.addField("NAME", "", 5, 0, 32);
        source_.addField("TAG", "", 5, 6);
        source_.addField("WIDE", "", 0, 8);
        source_.addField("F", "", 4, 8);
        // Index 3 is LEVEL. Only 0 and 1 get a name, which leaves the other values free for
        // testing a number without one: 5 prints as "?5".
        source_.field(3)->addEnumConstant(0, "low");
        source_.field(3)->addEnumConstant(1, "high");
        // One mask bit stands for one field, so 0xFF selects all eight.
        eventClass_ = source_.EventClassForMask(0xFF);
        eventClass_->AddCallback(capture, this);
    }
    // Callbacks are removed by the same pair of function and pointer that added them. This happens
    // before the members that capture writes to are destroyed.
    ~MessageFormat() override { eventClass_->RemoveCallback(capture, this); }

    // Runs within emit, so record_ holds the new event once emit returns. Each event replaces the
    // block, after which a pointer obtained earlier from fieldAt must not be used.
    static void capture(void* self, TQX::v1::EventClass* eventClass, const uint8_t* record) {
        auto& test = *static_cast<MessageFormat*>(self);
        test.size_ = eventClass->RecordSize();
        test.record_ = std::make_unique<uint8_t[]>(test.size_);
        std::memcpy(test.record_.get(), record, test.size_);
    }

    void emit(uint8_t mode = 1, uint8_t level = 1) {
        source_.emit(0xabcd, true, mode, level, "abc", "ab", 0x0123456789abcdefULL, 1.5);
    }

    // Needs an earlier emit, since record_ is null until the first event has been captured. The
    // message is compiled anew on each call, but reads whatever the record holds now, including
    // bytes a test has changed.
    std::string print(const EventDescription& description, bool supplemental = false) {
        auto format = archmsg::compileMessage("P: ", description, *eventClass_, supplemental);
        archmsg::TextBuffer out;
        format->run(out, record_.get());
        // A second run reuses the compiled literals and gives the same text.
        archmsg::TextBuffer again;
        format->run(again, record_.get());
        EXPECT_EQ(out.view(), again.view());
        return std::string(out.view());
    }

    std::string display(const std::string& text, bool supplemental = false) {
        EventDescription description;
        description.display = text;
        return print(description, supplemental);
    }

    // Points into the captured copy, so a write through it changes what the next print shows and
    // leaves the source alone. The name must belong to the class: the position is converted to
    // unsigned without a check.
    uint8_t* fieldAt(const char* name) {
        const int32_t position = eventClass_->ClassFieldPosition(name);
        return record_.get() + eventClass_->ClassFieldOffset(static_cast<uint32_t>(position));
    }

    Source source_;
    TQX::v1::EventClass* eventClass_ = nullptr;
    std::unique_ptr<uint8_t[]> record_;
    uint64_t size_ = 0;
};

// Without a DISPLAY part the text is followed by every field as NAME=value. Percent signs in the
// description come out unchanged, so it is not used as a printf format. The double field F has no
// printed form and yields the fixed phrase instead.
TEST_F(MessageFormat, DefaultBodyListsEveryField) {
    emit();
    EXPECT_EQ(print(parseEventDescription("Bad %s%n access")),
              "P: Bad %s%n access ADDR=0x0000abcd OK=Y MODE=0x01 LEVEL=high NAME=\"abc\" TAG=\"ab\" "
              "WIDE=0x0123456789abcdef F=Yet unsupported type.\n");
    // A description ending in a newline starts the field list on a new line.
    EXPECT_EQ(print(parseEventDescription("Two\n")).substr(0, 17), "P: Two\n ADDR=0x00");
}

TEST_F(MessageFormat, TemplateReferences) {
    struct Case {
        const char* display;
        uint8_t mode;
        uint8_t level;
        const char* expected;
    };
    // ADDR is 0xabcd, which is 43981 in decimal. Its bits 15 to 8 are 0xab, printed at the field's
    // full width of 4 bytes. A range that is reversed or goes past the field's top bit prints
    // nothing, as does a name the class lacks. In a list of names the value picks by position: 2
    // picks the empty third name and prints nothing, while 3 with two names falls back to the
    // number.
    const Case cases[] = {
        {"at %{ADDR:d}", 1, 1, "at 43981"},
        {"%{ADDR[15:8]}", 1, 1, "0x000000ab"},
        {"%{ADDR[7:4.0]}", 1, 1, "0x00000019"},  // bits 7..4 (0xc), then bit 0 (1)
        {"%{WIDE[63:0]}", 1, 1, "0x0123456789abcdef"},
        {"%{WIDE[64:0]}|%{WIDE[3:7]}|%{WIDE[70]}", 1, 1, "||"},
        {"%{MODE(usr|sys|)}", 0, 1, "usr"},
        {"%{MODE(usr|sys|)}", 1, 1, "sys"},
        {"[%{MODE(usr|sys|)}]", 2, 1, "[]"},
        {"%{MODE(usr|sys)}", 3, 1, "0x03"},
        {"%{MODE:d}", 200, 1, "200"},
        {"%{LEVEL}", 1, 0, "low"},
        {"%{LEVEL:x}", 1, 1, "0x01"},
        {"%{LEVEL}", 1, 5, "?5"},
        {"%{NAME} %{TAG} %{OK}", 1, 1, "\"abc\" \"ab\" Y"},
        {"%s%n %d %{NOPE}end", 1, 1, "%s%n %d end"},
        {"100% %{ADDR", 1, 1, "100% 0x0000abcd"},
        {"a\nb\n\nlost", 1, 1, "a\nb"},
        {"%{NAME[3:0]}%{F:d}", 1, 1, "Yet unsupported type."},  // pieces need a field of 1, 2, 4 or 8 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        // Each case needs its own event, as MODE and LEVEL are read from the record and not from
        // the template.
        emit(c.mode, c.level);
        EXPECT_EQ(display(c.display), std::string("P: ") + c.expected + "\n");
    }
    emit();
    EXPECT_EQ(display("%{" + std::string(127, 'N') + "}x"), "P: x\n");
    source_.addField(std::string(130, 'N'), "", 0, 4);  // not in the class; the reference is dropped anyway
    EXPECT_EQ(display("%{" + std::string(130, 'N') + "}x"), "P: x\n");
    // A supplemental message indents its continuation lines by four spaces, whereas the display
    // "a\nb" above keeps its second line at the margin.
    EXPECT_EQ(display("one\ntwo %{MODE}", true), "P: one\n    two 0x01\n");
}

TEST_F(MessageFormat, ReadsOnlyInsideTheField) {
    emit();
    // A fixed string slot keeps old bytes after its terminating zero; a stored length of 0 is an empty string.
    std::memcpy(fieldAt("TAG"), "ab\0zzz", 6);
    // The two bytes before the string's characters hold its stored length. Setting them to zero
    // gives an empty string although "abc" is still in the record.
    std::memset(fieldAt("NAME") - 2, 0, 2);
    EXPECT_EQ(display("%{NAME}%{TAG}"), "P: \"\"\"ab\"\n");
    // A stored length beyond the record is cut at the record's end.
    const uint16_t huge = 0xFFFF;
    std::memcpy(fieldAt("NAME") - 2, &huge, 2);
    // The claimed 65535 characters would run far past the block, which is exactly size_ bytes
    // long. Prefix, quotes and line end add 6 characters, so size_ + 8 leaves a little room.
    const std::string text = display("%{NAME}");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LE(text.size(), size_ + 8);
}

// Byte arrays print as one number with the last byte first, followed by their length: 01 02 ff
// becomes 0xff0201:3. An integer of 3 bytes has no ordinary width and takes the same form, so
// 0x00c0ffee is stored as its low three bytes and prints as 0xc0ffee:3.
TEST_F(MessageFormat, VariableBytesAndOddSizes) {
    hx::EventSource<hx::ByteArray, uint32_t> bytes("ArchMsg.W.b", "");
    bytes.addField("DATA", "", 0, 0, 8);
    bytes.addField("THREE", "", 0, 3);
    TQX::v1::EventClass* eventClass = bytes.EventClassForMask(3);
    std::vector<uint8_t> record;
    // The lambda captures nothing, so it converts to a plain function pointer, and the record
    // vector travels through the user pointer instead. The variable is kept because the removal
    // below needs the same function again.
    auto keep = [](void* out, TQX::v1::EventClass* c, const uint8_t* r) {
        static_cast<std::vector<uint8_t>*>(out)->assign(r, r + c->RecordSize());
    };
    eventClass->AddCallback(keep, &record);
    const uint8_t data[] = {0x01, 0x02, 0xff};
    bytes.emit(hx::ByteArray{data, sizeof data}, 0x00c0ffee);
    eventClass->RemoveCallback(keep, &record);
    auto format = archmsg::compileMessage("", parseEventDescription("B"), *eventClass, false);
    archmsg::TextBuffer out;
    format->run(out, record.data());
    EXPECT_EQ(out.view(), "B DATA=0xff0201:3 THREE=0xc0ffee:3\n");
}

}  // namespace
