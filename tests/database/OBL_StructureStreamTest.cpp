// The base object's old structure stream: a tree of objects (a root with
// two children, one with a child of its own) written and read back into
// another database in both byte orders; the committed streams of that tree
// (tests/database/fixtures/structure-{le,be}.bin) written byte for byte and
// read; damaged streams refused with 321 without anything left registered,
// every truncation included; and I/O failures while reading reaching the
// caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/FBL_FieldClasses.h"
#include "fields/types/FBL_TextKeys.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream of the description file that no engine file uses.
constexpr uint64_t kTestStreamID = 0x0000000700090000ull;

struct Order {
    const char* name;
    uint8_t mark;
};
const Order kOrders[] = {{"le", fbl::kLittleEndianMark}, {"be", fbl::kBigEndianMark}};

std::string FixturePath(const Order& order) {
    return SourcePath(std::string("tests/database/fixtures/structure-") + order.name + ".bin");
}

Bytes ReadFixture(const Order& order) {
    std::ifstream in(FixturePath(order), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database of the byte order with a stream in its description file.
class StreamDataBase : public ObjectDataBase {
public:
    StreamDataBase(const std::string& name, uint8_t order) : ObjectDataBase(name) {
        RegisterFieldClasses();
        Create(order);
    }
    ~StreamDataBase() { stream.reset(); }

    FBL_FileStream* Stream() {
        if (!stream) {
            stream = std::make_unique<FBL_FileStream>(db->GetDescriptionFile(), kTestStreamID);
            stream->Create();
            stream->Open();
        }
        return stream.get();
    }
    void Put(const Bytes& bytes) {
        FBL_FileStream* s = Stream();
        s->SetLength(0);
        s->SetPosition(0);
        if (!bytes.empty()) s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        s->SetPosition(0);
    }
    Bytes Take() {
        FBL_FileStream* s = Stream();
        Bytes bytes(static_cast<size_t>(s->GetLength()));
        s->SetPosition(0);
        if (!bytes.empty()) s->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }
    OBL_BaseObject* Load(const Bytes& bytes) {
        Put(bytes);
        return OBL_BaseObject::LoadFromStream(Stream(), db.get());
    }
    // The user objects' names, in registry order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (uint32_t i = db->GetSystemBaseObjectCount() + 1; i <= db->GetBaseObjectCount(); ++i)
            names.push_back(db->GetBaseObject(i)->GetName());
        return names;
    }

    std::unique_ptr<FBL_FileStream> stream;
};

OBL_BaseObject* Make(OBL_DataBase* db, const char* name, int32_t id, OBL_BaseObject* parent,
                     std::vector<FBL_BaseField*> fields) {
    auto* o = new OBL_BaseObject(db, name, id, parent, 2);
    o->Finish();
    for (FBL_BaseField* f : fields) o->AttachField(f);
    o->InitTables();
    return o;
}

// The tree: Root (abstract; a, s, t) with children Left (l) and Right (no
// fields), Left with a child Leaf (x, y); inheritance type 2.
OBL_BaseObject* MakeTree(OBL_DataBase* db) {
    OBL_BaseObject* root = Make(db, "Root", 11, nullptr,
                                {new BF_LONG("a", fbl::kFieldIndexed), new BF_STRING("s", 30, fbl::kFieldNullable),
                                 new BF_TEXT("t")});
    root->SetAbstract(true);
    OBL_BaseObject* left = Make(db, "Left", 12, root, {new BF_DOUBLE("l", fbl::kFieldUnique | fbl::kFieldIndexed)});
    Make(db, "Right", 14, root, {});
    Make(db, "Leaf", 13, left, {new BF_SHORT("x"), new BF_STRING("y", 5)});
    return root;
}

// One object as text: name, id, parent, inheritance type, abstract, its own
// level's fields (name, type, flags, String length) and its children.
std::string Describe(OBL_BaseObject* o) {
    std::string d = std::string(o->GetName()) + "#" + std::to_string(o->GetID()) + " parent=" +
                    (o->GetParent() ? o->GetParent()->GetName() : "") +
                    " type=" + std::to_string(o->GetParent() ? o->GetInheritanceType() : 0) +
                    (o->IsAbstract() ? " abstract" : "") + " levels=" + std::to_string(o->GetChain().size()) + " [";
    OBL_ObjectTable* own = o->GetOwnTable();
    for (uint32_t i = own->GetSystemFieldCount() + 1; i <= own->GetFieldCount(); ++i) {
        FBL_BaseField* f = own->GetField(i);
        d += " " + std::string(f->GetName().c_str()) + ":" + std::to_string(f->GetType()) + ":" +
             std::to_string(f->GetFlags());
        if (auto* s = dynamic_cast<BF_STRING*>(f)) d += ":" + std::to_string(s->GetMaxLength());
    }
    d += " ] {";
    for (OBL_BaseObject* child : o->GetChildren()) d += " " + Describe(child);
    return d + " }";
}

int32_t CodeOfLoad(StreamDataBase& t, const Bytes& bytes) {
    return CodeOf([&] { t.Load(bytes); });
}

Bytes WrittenTree(const Order& order) {
    StreamDataBase source(std::string("stream-src-") + order.name, order.mark);
    OBL_BaseObject* root = MakeTree(source.db.get());
    root->WriteStructure(source.Stream());
    return source.Take();
}

} // namespace

// Written in one database and read into another of the same byte order,
// the tree comes back whole: fields, flags, lengths, inheritance type,
// abstract flag, children in order; the objects are registered and their
// tables work (a record added to the leaf is found after a reopen of the
// tree from a second copy of the stream).
TEST_WITH_CACHES(OBL_StructureStream, ATreeWrittenAndReadBackIsTheSame) {
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.name);
        StreamDataBase source(std::string("stream-src-") + order.name, order.mark);
        OBL_BaseObject* root = MakeTree(source.db.get());
        const std::string expected = Describe(root);
        root->WriteStructure(source.Stream());
        const Bytes bytes = source.Take();
        EXPECT_EQ(source.Stream()->GetPosition(), bytes.size());

        StreamDataBase target(std::string("stream-dst-") + order.name, order.mark);
        OBL_BaseObject* back = target.Load(bytes);
        EXPECT_EQ(target.Stream()->GetPosition(), bytes.size()) << "the reader takes what the writer wrote";
        EXPECT_EQ(Describe(back), expected);
        EXPECT_EQ(target.Names(), (std::vector<std::string>{"Root", "Left", "Leaf", "Right"}));
        EXPECT_EQ(target.db->FindBaseObject("Leaf")->GetFieldCount(), 6u) << "every level's fields";
        // Written again, the same bytes.
        target.Put({});
        back->WriteStructure(target.Stream());
        EXPECT_EQ(target.Take(), bytes);
    }
}

// The committed streams: the writer gives them byte for byte in each
// order, and each reads back as the tree.
TEST_WITH_CACHES(OBL_StructureStream, TheCommittedStreamsAreWhatTheWriterWritesAndReadBack) {
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.name);
        const Bytes written = WrittenTree(order);
        // OSTROVANE_WRITE_FIXTURES=1 writes them anew (a deliberate format
        // change only).
        if (std::getenv("OSTROVANE_WRITE_FIXTURES")) {
            std::ofstream out(FixturePath(order), std::ios::binary);
            out.write(reinterpret_cast<const char*>(written.data()), static_cast<std::streamsize>(written.size()));
        }
        const Bytes fixture = ReadFixture(order);
        ASSERT_FALSE(fixture.empty()) << FixturePath(order);
        // The String and Text headers end with their language's number in
        // the platform's language map (0xFFFF when it has none, as where
        // the fixtures were written); the reader takes either.
        Bytes expected = fixture;
        const bool big = order.mark == fbl::kBigEndianMark;
        BF_STRING probeString("p");
        BF_TEXT probeText("q");
        for (auto [at, word] : {std::pair<size_t, uint16_t>{42, fbl::LanguageHeaderWord(*probeString.GetLanguage())},
                                {56, fbl::LanguageHeaderWord(*probeText.GetLanguage())},
                                {148, fbl::LanguageHeaderWord(*probeString.GetLanguage())}}) {
            ASSERT_LT(at + 2, expected.size());
            ASSERT_EQ(fbl::Load16(expected.data() + at, big != fbl::kHostIsBigEndian), 0xFFFF) << at;
            fbl::Store16(expected.data() + at, word, big != fbl::kHostIsBigEndian);
        }
        EXPECT_EQ(written, expected);
        StreamDataBase target(std::string("stream-fixture-") + order.name, order.mark);
        StreamDataBase source(std::string("stream-model-") + order.name, order.mark);
        EXPECT_EQ(Describe(target.Load(fixture)), Describe(MakeTree(source.db.get())));
    }
}

// Damage: each case changes the little-endian fixture, or writes a stream
// of its own, and the reader refuses it with 321 before making anything it
// names, leaving no object registered; a good stream loads afterwards.
TEST_WITH_CACHES(OBL_StructureStream, DamagedStreamsAreRefusedAndLeaveNothing) {
    const Order& order = kOrders[0];
    const Bytes good = ReadFixture(order);
    ASSERT_GT(good.size(), 40u);
    // The head of Root: name (4 + 4), id (4), parent (4), two words (2 + 2),
    // field count (4); then the first field's header.
    constexpr size_t kID = 8, kParent = 12, kFieldCount = 20;
    auto with32 = [&](size_t at, uint32_t value) {
        Bytes b = good;
        fbl::Store32(b.data() + at, value, false);
        return b;
    };
    // A stream written by hand: objects as (name, id, parent, type, fields,
    // children), little-endian.
    struct Writer {
        Bytes b;
        void U32(uint32_t v) {
            uint8_t w[4];
            fbl::Store32(w, v, false);
            b.insert(b.end(), w, w + 4);
        }
        void U16(uint16_t v) {
            uint8_t w[2];
            fbl::Store16(w, v, false);
            b.insert(b.end(), w, w + 2);
        }
        void Text(const std::string& s) {
            U32(static_cast<uint32_t>(s.size()));
            b.insert(b.end(), s.begin(), s.end());
        }
        void Head(const std::string& name, int32_t id, const std::string& parent, uint16_t type) {
            Text(name);
            U32(static_cast<uint32_t>(id));
            Text(parent);
            U16(type);
            U16(0);
        }
        // A Long field's header as the field layer writes it: name, type
        // code, flags.
        void LongField(const std::string& name) {
            Text(name);
            b.push_back(static_cast<uint8_t>(fbl::kTypeLong));
            U16(fbl::kFieldStored);
        }
    };
    auto nested = [](uint32_t depth) {
        Writer w;
        for (uint32_t i = 0; i < depth; ++i) {
            w.Head("N" + std::to_string(i), static_cast<int32_t>(100 + i), i ? "N" + std::to_string(i - 1) : "", i ? 1 : 0);
            w.U32(0);
            w.U32(i + 1 < depth ? 1 : 0);
        }
        return w.b;
    };
    auto simple = [](const std::function<void(Writer&)>& body) {
        Writer w;
        body(w);
        return w.b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"a name longer than the stream", with32(0, 0xFFFFFFF0u)},
        {"a parent name longer than the stream", with32(kParent, 0x7FFFFFFFu)},
        {"a field count beyond the bytes", with32(kFieldCount, 0x40000000u)},
        {"id 0", with32(kID, 0)},
        {"a negative id", with32(kID, 0xFFFFFFFEu)},
        {"a catalogue table's id", with32(kID, 0x7FFFFFFFu)},
        {"a child count beyond the bytes",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(0x10000000u);
         })},
        {"nesting past the limit", nested(OBL_BaseObject::kMaxStreamNesting + 1)},
        {"a child naming another parent",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(1);
             w.Head("Q", 6, "Elsewhere", 1);
             w.U32(0);
             w.U32(0);
         })},
        {"a child of inheritance type 3",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(1);
             w.Head("Q", 6, "p", 3);
             w.U32(0);
             w.U32(0);
         })},
        {"children of both types",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(2);
             w.Head("Q", 6, "P", 1);
             w.U32(0);
             w.U32(0);
             w.Head("R", 7, "P", 2);
             w.U32(0);
             w.U32(0);
         })},
        {"two objects of one id",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(1);
             w.Head("Q", 5, "P", 1);
             w.U32(0);
             w.U32(0);
         })},
        {"two objects of one name",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(0);
             w.U32(1);
             w.Head("p", 6, "P", 1);
             w.U32(0);
             w.U32(0);
         })},
        {"an empty name", simple([](Writer& w) {
             w.Head("", 5, "", 0);
             w.U32(0);
             w.U32(0);
         })},
        {"two fields of one name, across levels",
         simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(1);
             w.LongField("f");
             w.U32(1);
             w.Head("Q", 6, "P", 1);
             w.U32(1);
             w.LongField("F");
             w.U32(0);
         })},
        {"a field named RecID", simple([](Writer& w) {
             w.Head("P", 5, "", 0);
             w.U32(1);
             w.LongField("recid");
             w.U32(0);
         })},
        {"a field type without a class", [&] {
             Bytes b = good;
             b[kFieldCount + 4 + 4 + 1] = 99;  // the type byte after "a"
             return b;
         }()},
        {"an empty stream", {}},
    };
    StreamDataBase t("stream-damaged", order.mark);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOfLoad(t, c.bytes), fbl::kCantReadDomain);
        EXPECT_TRUE(t.Names().empty());
    }
    // Every cut of the good stream is refused too (a cut inside a field
    // header may give the field layer's own error for a short read), and
    // leaves nothing behind.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        const int32_t code = CodeOfLoad(t, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_TRUE(code == fbl::kCantReadDomain || code == kFBL_EndOfFileError || code == fbl::kDataFileError)
            << code;
        EXPECT_TRUE(t.Names().empty());
    }
    // Nothing half-made stands in the way of the good stream.
    ASSERT_NE(t.Load(good), nullptr);
    EXPECT_EQ(t.Names(), (std::vector<std::string>{"Root", "Left", "Leaf", "Right"}));
    // Read a second time, every name and id is taken.
    EXPECT_EQ(CodeOfLoad(t, good), fbl::kCantReadDomain);
    EXPECT_EQ(t.Names().size(), 4u);
}

// A top-level object whose parent name names an existing object becomes its
// child; one naming no object is a root.
TEST_WITH_CACHES(OBL_StructureStream, ATopLevelParentIsFoundByNameOrLeftOut) {
    StreamDataBase t("stream-parent", fbl::kHostByteOrder);
    OBL_BaseObject* base = Make(t.db.get(), "Base", 3, nullptr, {new BF_LONG("b")});
    for (const char* parent : {"BASE", "Missing"}) {
        SCOPED_TRACE(parent);
        const std::string name = std::string("Of") + parent;
        StreamDataBase source(std::string("stream-parent-src"), fbl::kHostByteOrder);
        OBL_BaseObject* p = Make(source.db.get(), parent, 40, nullptr, {});
        OBL_BaseObject* o = Make(source.db.get(), name.c_str(), parent[0] == 'B' ? 41 : 42, p, {new BF_LONG("c")});
        o->WriteStructure(source.Stream());
        OBL_BaseObject* back = t.Load(source.Take());
        if (parent[0] == 'B') {
            EXPECT_EQ(back->GetParent(), base);
            EXPECT_EQ(back->GetFieldCount(), 2u);
        } else {
            EXPECT_EQ(back->GetParent(), nullptr);
            EXPECT_EQ(back->GetFieldCount(), 1u);
        }
    }
}

// An I/O failure at any call of the read reaches the caller, and nothing
// the read made stays registered.
TEST_WITH_CACHES(OBL_StructureStream, AFailingReadReachesTheCallerAndLeavesNothing) {
    const Bytes good = ReadFixture(kOrders[0]);
    uint32_t calls = 0;
    {
        StreamDataBase t("stream-fault", fbl::kLittleEndianMark);
        t.Put(good);
        const FaultRun clean = RunUnderFaultPlan(FaultPlan(), [&] { OBL_BaseObject::LoadFromStream(t.Stream(), t.db.get()); });
        ASSERT_EQ(clean.code, 0);
        calls = clean.calls;
    }
    ASSERT_GT(calls, 0u);
    const uint32_t step = calls > 60 ? calls / 60 : 1;
    for (uint32_t n = 1; n <= calls; n += step) {
        SCOPED_TRACE(n);
        StreamDataBase t("stream-fault", fbl::kLittleEndianMark);
        t.Put(good);
        const FaultRun run =
            RunUnderFaultPlan(FailingCallPlan(n), [&] { OBL_BaseObject::LoadFromStream(t.Stream(), t.db.get()); });
        EXPECT_EQ(run.code, -36);
        EXPECT_TRUE(t.Names().empty());
    }
}
