// The demo script's whole output, pinned: a user's first session creates,
// fills, closes and reopens a database, adds records and queries them
// through commands alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_TestPlugin.h"

namespace {

// Plays the demo script through a host on the test plug-in and compares everything written to the
// two streams with the literals below, character for character. The output literal holds each
// echoed command after "> ", then its result text. References appear only as "(kept as $name)" and
// the folder only as its variable, so nothing in the text changes from run to run. The test
// empties the folder and sets the variable before the script runs, because the script builds its
// database paths from it.
const char kDemoOut[] = R"OUT(> INIT

> VERSION
1.9.8b2
> db= DATABASE_CREATE $OSTROVANE_DEMO_DIR/people
(kept as $db)
> person= DATABASE_MAKENEWBASEOBJECT $db Person
(kept as $person)
> city= DATABASE_MAKENEWBASEOBJECT $db City
(kept as $city)
> DATABASE_GETBASEOBJECTCOUNT $db
2
> name= BASEOBJECT_MAKENEWFIELD $person name String 40
(kept as $name)
> age= BASEOBJECT_MAKENEWFIELD $person age Long
(kept as $age)
> score= BASEOBJECT_MAKENEWFIELD $person score Double
(kept as $score)
> born= BASEOBJECT_MAKENEWFIELD $person born Date
(kept as $born)
> member= BASEOBJECT_MAKENEWFIELD $person member Boolean
(kept as $member)
> notes= BASEOBJECT_MAKENEWFIELD $person notes Text 512
(kept as $notes)
> cityname= BASEOBJECT_MAKENEWFIELD $city name String 30
(kept as $cityname)
> FIELD_SETFLAG $name 1 TRUE

> FIELD_SETFLAG $cityname 3 TRUE

> FIELD_GETFLAG $cityname 3
TRUE
> FIELD_GETFLAG $name 2
FALSE
> FIELD_SETVALUE $name 'Ada Lovelace'

> FIELD_SETVALUE $age 36

> FIELD_SETVALUE $score 0.33333333333333333

> FIELD_SETVALUE $member TRUE

> FIELD_SETVALUE $notes 'wrote the first program'

> FIELD_GETVALUE $name
Ada Lovelace
> FIELD_GETVALUE $age
36
> FIELD_GETVALUE $score
0.3333333333333333
> FIELD_GETVALUE $member
TRUE
> FIELD_GETVALUE $notes
wrote the first program
> FIELD_ISNULL $born
FALSE
> BASEOBJECT_GETFIELDREF $person height
ERROR 525
> DATABASE_CLOSE $db

> DATABASE_GETBASEOBJECTCOUNT $db
0ERROR 390
> db= DATABASE_OPEN $OSTROVANE_DEMO_DIR/people
(kept as $db)
> DATABASE_GETBASEOBJECTCOUNT $db
2
> DATABASE_GETBASEOBJECTNAME $db 1
Person
> DATABASE_GETBASEOBJECTNAME $db 2
City
> person= DATABASE_GETBASEOBJECTREF $db Person
(kept as $person)
> BASEOBJECT_GETFIELDCOUNT $person
6
> BASEOBJECT_GETFIELDNAME $person 1
name
> BASEOBJECT_GETFIELDNAME $person 6
notes
> name= BASEOBJECT_GETFIELDREF $person name
(kept as $name)
> FIELD_GETTYPE $name
String
> FIELD_GETLENGTH $name
40
> FIELD_GETFLAG $name 1
TRUE
> notes= BASEOBJECT_GETFIELDREF $person 6
(kept as $notes)
> FIELD_GETTYPE $notes
Text
> BASEOBJECT_GETRECORDCOUNT $person
0
> all= DATABASE_SQLSELECT $db 'SELECT name, age, score FROM Person'
(kept as $all)
> CURSOR_ADDRECORDS $all 'Ada Lovelace;36;0.5|Grace Hopper;85;0.75|Alan Turing;41;0.625|Edsger Dijkstra;72;0.875' ; |
TRUE
> CURSOR_REMOVE $all

> BASEOBJECT_GETRECORDCOUNT $person
4
> older= DATABASE_SQLSELECT $db 'SELECT name, age FROM Person WHERE age > 40 ORDER BY age DESC'
(kept as $older)
> CURSOR_GETRECORDCOUNT $older
3
> CURSOR_GETFIELD $older name
Grace Hopper
> CURSOR_GETFIELD $older age
85
> CURSOR_NEXTRECORD $older
TRUE
> CURSOR_GETRECORD $older
Edsger Dijkstra	72
> CURSOR_NEXTRECORD $older
TRUE
> CURSOR_GETRECORD $older
Alan Turing	41
> CURSOR_NEXTRECORD $older
FALSE
> CURSOR_REMOVE $older

> stats= DATABASE_SQLSELECT $db 'SELECT COUNT(*), AVG(age), MAX(score) FROM Person WHERE age > 40'
(kept as $stats)
> CURSOR_GETRECORD $stats
3	66	0.875
> CURSOR_REMOVE $stats

> DATABASE_SQLSELECTRECORDS $db 'SELECT name, score FROM Person ORDER BY name' 1 4 ,
Ada Lovelace,0.5
Alan Turing,0.625
Edsger Dijkstra,0.875
Grace Hopper,0.75
> DATABASE_CLOSE $db

> db= DATABASE_OPEN $OSTROVANE_DEMO_DIR/people
(kept as $db)
> DATABASE_SQLSELECTRECORDS $db 'SELECT name, age FROM Person ORDER BY age' 1 4 ,
Ada Lovelace,36
Alan Turing,41
Edsger Dijkstra,72
Grace Hopper,85
> DATABASE_CLOSE $db

> SHUTDOWN

)OUT";

const char kDemoErr[] = R"ERR(host: line 42: ERROR 525 Expected field fot found
host: line 45: ERROR 390 Wrong dbRef
)ERR";

TEST(DemoScript, OutputIsPinned) {
    const std::string folder = fbl_test::PathIn("demo");
    // A run that stopped before its cleanup may have left database files here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
#ifdef _WIN32
    ASSERT_EQ(_putenv_s("OSTROVANE_DEMO_DIR", folder.c_str()), 0);
#else
    // The last argument lets setenv replace a value already in the environment.
    ASSERT_EQ(setenv("OSTROVANE_DEMO_DIR", folder.c_str(), 1), 0);
#endif
    XHost host{TestPlugin()};
    std::ifstream in(fbl_test::SourcePath("standins/host/demo.txt"));
    ASSERT_TRUE(in.good());
    std::ostringstream out, err;
    // The return value is 0 although two commands give errors, so it says nothing about them; the
    // error text below does.
    EXPECT_EQ(host.RunScript(in, out, err, true), 0);
    // The query figures follow from the four records added: ages above 40 are 85, 72 and 41, so
    // the count is 3, the average 198 / 3 = 66 and the highest score 0.875.
    EXPECT_EQ(out.str(), kDemoOut);
    EXPECT_EQ(err.str(), kDemoErr);
    // The script ends with SHUTDOWN itself. This one matters when it stopped early, so that no
    // database is still open when its folder is removed.
    host.Run({"SHUTDOWN"});
    std::filesystem::remove_all(folder);
}

} // namespace
