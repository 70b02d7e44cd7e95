// zavrec dump: the golden typed JSON of a store holding every property-list
// type, read back by an independent decoder of the documented form in
// Python and compared with plistlib's reading of the store; the XML form
// byte for byte; and the round trip dump -> fresh store -> load -> dump.
#include "ToolFixture.hpp"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

// Every type, the edges of the integers and reals, codes with bytes that
// are not printable, keys the library does not know, and a dictionary whose
// only key begins with "$".
const char kEveryType[] =
    "{'MirelloGallery':[{'name':'MirelloGallery','region':c(b'US  '),'language':c(b'en  '),"
    "'version':c(b'420 '),'information':s(0x80000000)}],"
    "'Zeta \\u00e9':[{'name':'Typed','region':c(b'\\x00\\x01\\xfe '),'language':1,'version':-1,"
    "'information':0,'appinfo':{'path':'/Applications/Viewer.app','creator':'MrVw'},"
    "'when':datetime.datetime(2026,1,31,12,0,5),'blob':b'\\x00\\x01\\xff','empty':b'',"
    "'one':1.0,'pi':3.25,'negzero':-0.0,'tiny':5e-324,'huge':1e300,'nan':float('nan'),"
    "'inf':float('-inf'),'big':2**64-1,'max':2**63-1,'min':-2**63,'edge':2**53,"
    "'safe':2**53-1,'unsafe':-2**53,'flag':True,'off':False,'list':[1,'x',[],{}],"
    "'dollar':{'$x':1},'dollars':{'$a':1,'$b':2},'text':'tab\\there & <b> \"q\"\\r\\n'}]}";

// Decodes the typed JSON as the manual page describes it, independently of
// the tool, and compares it with plistlib's reading of the store: types and
// values alike (1 and 1.0 differ, so do 0.0 and -0.0).
const char kDecodeAndCompare[] = R"(
import json,sys,plistlib,base64,datetime
def dec(x):
    if isinstance(x,dict):
        if len(x)==1 and next(iter(x)).startswith('$'):
            (t,v),=x.items()
            if t=='$integer': return int(v)
            if t=='$real': return float(v)
            if t=='$date': return datetime.datetime.strptime(v,'%Y-%m-%dT%H:%M:%SZ')
            if t=='$data': return base64.b64decode(v,validate=True)
            if t=='$code': return int.from_bytes(v.encode('latin-1'),'big',signed=True)
            if t=='$dict': return {k:dec(w) for k,w in v.items()}
            raise SystemExit('unknown tag '+t)
        return {k:dec(w) for k,w in x.items()}
    if isinstance(x,list): return [dec(e) for e in x]
    if isinstance(x,float): raise SystemExit('a bare JSON real: '+repr(x))
    return x
def norm(x):
    if isinstance(x,bool): return ('bool',x)
    if isinstance(x,int): return ('int',x)
    if isinstance(x,float): return ('real',repr(x))
    if isinstance(x,dict): return ('dict',sorted((k,norm(v)) for k,v in x.items()))
    if isinstance(x,list): return ('list',[norm(e) for e in x])
    return (type(x).__name__,x)
dumped=dec(json.load(open(sys.argv[1])))
stored=plistlib.load(open(sys.argv[2],'rb'))
print('same' if norm(dumped)==norm(stored) else 'differ:\n%r\n%r'%(norm(dumped),norm(stored)))
)";

TEST_F(ToolTest, DumpKeepsEveryTypeAndEveryKey)
{
    writeStore(kEveryType);
    const std::string before = readFile(storePath());
    Result r = zavrec({"dump"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectGolden("dump.json", r.out);
    EXPECT_EQ(zavrec({"dump", "--json"}).out, r.out);

    std::string file = tempFile(), out;
    writeFile(file, r.out);
    EXPECT_EQ(zavtest::runPython(kDecodeAndCompare, {file, storePath()}, &out), 0);
    EXPECT_EQ(out, "same\n");
    unlink(file.c_str());

    // The XML form is what a save writes: plistlib wrote this store, and the
    // library's writer writes the bytes plistlib writes.
    Result xml = zavrec({"dump", "--xml"});
    ASSERT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.out, before);
    EXPECT_EQ(readFile(storePath()), before) << "dump changed the store";
}

TEST_F(ToolTest, DumpRoundTripsThroughLoadIntoAFreshStore)
{
    writeStore(kEveryType);
    for (const std::string form : {"--json", "--xml"}) {
        SCOPED_TRACE(form);
        writeStore(kEveryType);
        Result first = zavrec({"dump"});
        Result dumped = zavrec({"dump", form});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        std::string file = tempFile();
        writeFile(file, dumped.out);
        ASSERT_EQ(unlink(storePath().c_str()), 0);

        Result load = zavrec({"load", file});
        EXPECT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.out.rfind("application added \"MirelloGallery\"\n"
                                 "added \"MirelloGallery\"[0] \"MirelloGallery\": region 'US  ', "
                                 "language 'en  ', version '420 ', information 0x80000000; "
                                 "accepted\n",
                                 0),
                  0u)
            << load.out;
        Result again = zavrec({"dump"});
        EXPECT_EQ(again.out, first.out);
        unlink(file.c_str());
    }
}

TEST_F(ToolTest, DumpOfNamedApplicationsAndOfNoStore)
{
    Result none = zavrec({"dump"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "{}\n");
    EXPECT_FALSE(fileExists(storePath()));

    writeStore("{'A':[" + rec("R", "US  ", "en  ", "100 ", 0) + "],'B':[],'$only':[]}");
    Result one = zavrec({"dump", "A", "A"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "{\n"
                       "  \"A\": [\n"
                       "    {\n"
                       "      \"information\": 0,\n"
                       "      \"language\": {\"$code\": \"en  \"},\n"
                       "      \"name\": \"R\",\n"
                       "      \"region\": {\"$code\": \"US  \"},\n"
                       "      \"version\": {\"$code\": \"100 \"}\n"
                       "    }\n"
                       "  ]\n"
                       "}\n");
    // A top level whose only key begins with "$" is wrapped, never taken
    // for a typed value.
    EXPECT_EQ(zavrec({"dump", "$only"}).out, "{\n  \"$dict\": {\n    \"$only\": []\n  }\n}\n");

    Result missing = zavrec({"dump", "B", "Nobody"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "{\n  \"B\": []\n}\n");
    EXPECT_EQ(missing.err, "zavrec: there is no application named 'Nobody' in the store\n");
    Result onlyMissing = zavrec({"dump", "--xml", "Nobody"});
    EXPECT_EQ(onlyMissing.status, 1);
    EXPECT_EQ(onlyMissing.out, "");
    EXPECT_EQ(onlyMissing.err, "zavrec: there is no application named 'Nobody' in the store\n");
}

} // namespace
