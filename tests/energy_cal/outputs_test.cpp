/*
 * Checks how job outputs are turned into entries of the energy tables, and which outputs are
 * refused. A typical test builds residues, sets the selection flags that decide which pair and
 * triple jobs exist, writes made-up logs into the test directory and calls read_outputs. It then
 * looks either at the tables in `v` or at the text of the failure thrown. Tests that loop over a
 * table of rows reuse one `v`, so those expecting values set the monomer entries back to zero
 * after each row. One test goes through run_energy_cal instead, to see what an aborted run leaves
 * on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "energy_cal_fixture.hpp"
#include "state/failure.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

// Runs the step and returns the text of the failure it throws, or an empty string when it
// completes. Tests therefore compare with "" to mean accepted. An exception of another type is not
// caught here and fails the test on its own.
template <class Step>
std::string message_of(Step step) {
    try {
        step();
    } catch (const failure& e) {
        return e.what();
    }
    return "";
}

}  // namespace

using Stage2Outputs = energy_cal_test;

// One monomer; which value each output yields.
TEST_F(Stage2Outputs, RecordsRecognisedByColumns) {
    // The last record is taken for each kind separately: in the second row the energy comes from
    // the third SCF record (-76.3) while the self energy stays that of the second (-0.2). Rows
    // without a recognised self-energy record expect 0.0.
    struct {
        const char* what;
        std::string log;
        double energy, charge_energy;
    } rows[] = {
        {"one record of each kind", scf_done("-76.0107541234") + self_energy("-0.51234567"), -76.0107541234,
         -0.51234567},
        {"the last of several records wins",
         scf_done("-75.1") + self_energy("-0.1") + " Cycle 2\n" + scf_done("-76.2") + self_energy("-0.2") +
             scf_done("-76.3"),
         -76.3, -0.2},
        {"energy text in column 1 is no record", scf_done("-76.5") + "SCF Done:  E(RHF) =  -99.0\n", -76.5, 0.0},
        {"another letter case is no record",
         scf_done("-76.5") + " SCF done:  E(RHF) =  -99.0\n" + " scf Done:  E(RHF) =  -99.0\n" +
             " Self Energy of the charges = -9.0\n",
         -76.5, 0.0},
        {"column 1 is not examined", "XSCF Done:  E(RHF) =  -76.25\nXSelf energy of the charges =   -0.5 a.u.\n",
         -76.25, -0.5},
        // Columns 22 to 40: " -76.01075412" then "xyz ", digits from column 41 on are not read.
        {"text after the number inside the field", " SCF Done:  E(RHF) = -76.01075412 xyz  A.U.\n", -76.01075412, 0.0},
        {"a unit after the self energy", scf_done("-76.5") + " Self energy of the charges =    -0.49876543 a.u.\n",
         -76.5, -0.49876543},
        {"a last line without a line feed", scf_done("-76.5") + " Self energy of the charges = -0.5", -76.5, -0.5},
    };
    // Values are compared with EXPECT_EQ, not with a tolerance: the text in the log and the
    // literal in the row are the same decimal number and must give the same double.
    for (auto& r : rows) {
        residues(1);
        dir.write("ion001.log", " Entering Gaussian System\n" + r.log + " Normal termination of Gaussian 09\n");
        read_outputs();
        EXPECT_EQ(v->efragment(1), r.energy) << r.what;
        EXPECT_EQ(v->efragment_chg(1), r.charge_energy) << r.what;
        // Without this, an energy left from one row could satisfy the next, and the rows that
        // expect a self energy of 0.0 would see the earlier value.
        v->efragment.fill(0.0);
        v->efragment_chg.fill(0.0);
    }
}

// The records with `inside` ending in the last column of the value field
// (40 or 50) and `after` from the next column on.
std::string energy_ending_in_40(const std::string& inside, const std::string& after) {
    // The label up to the blank after the equals sign takes 21 columns, so the field starts in
    // column 22 and is 19 wide. "-7" gets 17 blanks before it and stands in columns 39 and 40.
    // `inside` must not be longer than 19 characters, because the unsigned subtraction would wrap
    // around; the longest row, "-76.010754123456789", is exactly 19.
    return " SCF Done:  E(RHF) = " + std::string(19 - inside.size(), ' ') + inside + after + "     A.U.\n";
}
// Same construction for the self energy: the label fills 29 columns and the field is the 21
// columns from 30 to 50, so a number of up to 21 characters fits.
std::string self_energy_ending_in_50(const std::string& inside, const std::string& after) {
    return " Self energy of the charges =" + std::string(21 - inside.size(), ' ') + inside + after + " a.u.\n";
}

// A number that runs on past its field is refused, unless the part inside
// holds the point, 10 significant digits or more and no exponent, cut or whole.
TEST_F(Stage2Outputs, NumberCutShortByItsField) {
    // Marks the rows that must fail. It lies far from every real value in the table and is
    // assigned, never computed, so comparing it with == is exact.
    constexpr double refused = 1e300;
    // Significant digits are counted from the first nonzero one: "-76.0107541" has nine and is
    // refused when a digit follows, "-76.01075412" has ten and is accepted with the digits after
    // it dropped. "-0.0000761075412" also has just nine. What follows the field matters only if it
    // could continue the number, so a letter x or a comma does no harm, and a blank in the last
    // column ends the number before the 9 behind it.
    struct {
        const char* what;
        std::string inside, after;
        double value;
    } rows[] = {
        {"digits run on", "-7", "6.5", refused},
        {"an exponent runs on", "-7.6", "E-01", refused},
        {"a point runs on", "-76", ".5", refused},
        {"a sign alone in the field", "-", "76.5", refused},
        {"nine significant digits", "-76.0107541", "23", refused},
        {"leading zeros are not significant", "-0.0000761075412", "3", refused},
        {"ten digits without the point", "-7601075412", "3", refused},
        {"an exponent letter inside", "-7.60107541234E+0", "1", refused},
        {"a sign exponent inside", "-7.601075412345-0", "1", refused},
        {"ten digits, an exponent letter after", "-7.601075412345", "D+01", refused},
        {"ten digits, a sign exponent after", "-7.601075412345", "-1", refused},
        {"ten significant digits", "-76.01075412", "34", -76.01075412},
        {"seventeen significant digits", "-76.010754123456789", "012", -76.010754123456789},
        {"the field full, a letter after", "-76.5", "x", -76.5},
        {"the field full, a comma after", "-76.5", ",1", -76.5},
        {"a blank last column, a digit after", "-76.5 ", "9", -76.5},
    };
    for (auto& r : rows) {
        // Each row is tried in both fields, 0 being the SCF energy and 1 the self energy, since
        // the same rule holds for both.
        for (int field = 0; field < 2; ++field) {
            const int next_column = field == 0 ? 41 : 51;
            residues(1);
            dir.write("ion001.log", field == 0 ? scf_done("-1.0") + energy_ending_in_40(r.inside, r.after)
                                               : scf_done("-1.0") + self_energy_ending_in_50(r.inside, r.after));
            std::string msg = message_of([&] { read_outputs(); });
            if (r.value == refused) {
                EXPECT_NE(msg.find(next_column == 41 ? "ion001.log, line 2, columns 22-40: expected an SCF energy"
                                                     : "ion001.log, line 2, columns 30-50: expected the self energy"),
                          std::string::npos)
                    << r.what << ": " << msg;
                // The message quotes the number as it stands in the log, including the part beyond
                // the field: "-7" followed by "6.5" is reported as '-76.5', running on into column
                // 41 or 51.
                EXPECT_NE(msg.find("found '" + r.inside + r.after + "', which runs on into column " +
                                   std::to_string(next_column)),
                          std::string::npos)
                    << r.what << ": " << msg;
            } else {
                EXPECT_EQ(msg, "") << r.what;
                EXPECT_EQ(field == 0 ? v->efragment(1) : v->efragment_chg(1), r.value) << r.what << " " << field;
            }
            // Both tables are cleared after each field, so that an accepted value cannot stand in
            // for one that the next pass failed to store.
            v->efragment.fill(0.0);
            v->efragment_chg.fill(0.0);
        }
    }
}

// Every job gets energies of its own, so a value that lands in the wrong entry shows up. Three
// residues with all pairs and the triple selected give seven jobs.
TEST_F(Stage2Outputs, EachJobIntoItsEntriesInListOrder) {
    residues(3);
    v->conn.set(1, 2, true);
    v->conn.set(2, 3, true);
    v->conn.set(1, 3, true);
    v->conn3.set(1, 2, 3, true);
    dir.write("ion001.log", scf_done("-1.0") + self_energy("-0.1"));
    dir.write("ion002.log", scf_done("-2.0") + self_energy("-0.2"));
    dir.write("ion003.log", scf_done("-3.0") + self_energy("-0.3"));
    dir.write("ion001-ion002.log", scf_done("-12.0") + self_energy("-0.12"));
    dir.write("ion001-ion003.log", scf_done("-13.0"));  // no self energy: stays 0.0
    dir.write("ion002-ion003.log", scf_done("-23.0") + self_energy("-0.23"));
    // Scanned to its end: the later of two records wins.
    dir.write("ion001-ion002-ion003.log", scf_done("-1.5") + self_energy("-0.123") + scf_done("-123.0"));
    read_outputs();
    EXPECT_EQ(v->efragment(3), -3.0);
    EXPECT_EQ(v->efragment_chg(2), -0.2);
    EXPECT_EQ(v->energy2(1, 2), -12.0);
    EXPECT_EQ(v->energy_chg2(1, 3), 0.0);
    EXPECT_EQ(v->energy2(2, 3), -23.0);
    EXPECT_EQ(v->energy_chg2(2, 3), -0.23);
    // A pair is stored under its ascending indices alone; the mirrored entry keeps zero.
    EXPECT_EQ(v->energy2(2, 1), 0.0);
    EXPECT_EQ(v->energy3(1, 2, 3), -123.0);
    EXPECT_EQ(v->energy_chg3(1, 2, 3), -0.123);
}

// No pair is selected, and the text in both pair logs could not be read as an energy. Opening
// either one, under the ascending or the reversed name, would therefore throw and fail the test.
TEST_F(Stage2Outputs, OutputsOfPairsNotSelectedAreNeverOpened) {
    residues(2);
    dir.write("ion001.log", scf_done("-1.0"));
    dir.write("ion002.log", scf_done("-2.0"));
    dir.write("ion001-ion002.log", scf_done("not a number"));
    dir.write("ion002-ion001.log", scf_done("not a number"));
    read_outputs();
    EXPECT_EQ(v->energy2(1, 2), 0.0);
}

TEST_F(Stage2Outputs, ResidueWithoutAtomsKeepsZero) {
    // The first number of each atom is its residue, followed by its position and charge.
    atoms({{1, 0, 0, 0, 0.0}, {3, 9, 0, 0, 0.0}});  // no atom carries residue 2
    dir.write("ion001.log", scf_done("-1.0"));
    dir.write("ion002.log", scf_done("-2.0") + self_energy("-0.2"));
    dir.write("ion003.log", scf_done("-3.0"));
    read_outputs();
    // The log of residue 2 holds valid energies, so zeros here show that it was not read at all.
    EXPECT_EQ(v->efragment(2), 0.0);
    EXPECT_EQ(v->efragment_chg(2), 0.0);

    // For a residue with atoms this log would end the run as unfinished, because it has no SCF
    // energy. The second read must still complete.
    dir.write("ion002.log", " Error termination\n");  // and it is no unfinished job
    read_outputs();
    EXPECT_EQ(v->efragment(3), -3.0);
}

TEST_F(Stage2Outputs, FailuresNameTheFileAndWhatWasWrong) {
    struct {
        const char* what;
        std::string log;
        // Pieces that must all occur in the message; their order is not checked.
        std::vector<std::string> said;
    } rows[] = {
        {"no SCF Done record",
         self_energy("-0.5") + " Error termination via Lnk1e\n",
         {"ion002.log", "did not finish", "SCF Done"}},
        {"an empty output", "", {"ion002.log", "did not finish"}},
        {"blanks only in the energy field",
         " Cycle\n SCF Done:  E(RHF) =                     A.U.\n",
         {"ion002.log", "line 2", "columns 22-40", "an SCF energy"}},
        {"text first in the energy field", scf_done("E-76.5"), {"ion002.log", "line 1", "columns 22-40", "E-76.5"}},
        {"text first in the self-energy field",
         scf_done("-76.5") + self_energy("a.u."),
         {"ion002.log", "line 2", "columns 30-50", "the self energy of the charges", "a.u."}},
    };
    // The first monomer's output is good, so the failure has to name the second file, the one that
    // is at fault.
    for (auto& r : rows) {
        residues(2);
        dir.write("ion001.log", scf_done("-1.0"));
        dir.write("ion002.log", r.log);
        std::string msg = message_of([&] { read_outputs(); });
        for (auto& s : r.said) EXPECT_NE(msg.find(s), std::string::npos) << r.what << ": " << msg;
    }
}

TEST_F(Stage2Outputs, OutputThatCannotBeExaminedIsNamed) {
    residues(1);
    // Following the link fails with an error other than "no such file", which must be reported as
    // such and not counted as a missing output.
    std::filesystem::create_symlink("ion001.log", "ion001.log");  // a loop of symbolic links
    std::string msg = message_of([&] { read_outputs(); });
    EXPECT_EQ(msg.find("ion001.log: cannot examine the job output"), 0u) << msg;
}

TEST_F(Stage2Outputs, MissingOutputNamesTheFirstAndCountsAll) {
    residues(3);
    v->conn.set(1, 2, true);
    v->conn.set(1, 3, true);
    v->conn.set(2, 3, true);
    v->conn3.set(1, 2, 3, true);
    // Three monomers, three pairs and one triple make the seven jobs. The message holds the total,
    // so the search has to go on past the first missing file.
    std::string msg = message_of([&] { read_outputs(); });
    EXPECT_EQ(msg.find("ion001.log"), 0u) << msg;
    EXPECT_NE(msg.find("7 of the 7 outputs listed in filename.dat are missing"), std::string::npos) << msg;

    // Monomer 3, pairs 1-2 and 1-3 and the triple are now missing, which makes four. The monomer
    // is named because monomers precede pairs in the job list.
    dir.write("ion001.log", scf_done("-1.0"));
    dir.write("ion002.log", scf_done("-2.0"));
    dir.write("ion002-ion003.log", scf_done("-23.0"));
    msg = message_of([&] { read_outputs(); });
    EXPECT_EQ(msg.find("ion003.log"), 0u) << msg;
    EXPECT_NE(msg.find("4 of the 7 outputs"), std::string::npos) << msg;

    // Only the triple is left, and the message changes to the singular "is missing".
    for (const char* name : {"ion003.log", "ion001-ion002.log", "ion001-ion003.log"}) dir.write(name, scf_done("-3.0"));
    msg = message_of([&] { read_outputs(); });
    EXPECT_EQ(msg.find("ion001-ion002-ion003.log"), 0u) << msg;
    EXPECT_NE(msg.find("1 of the 7 outputs listed in filename.dat is missing"), std::string::npos) << msg;
}

TEST_F(Stage2Outputs, RunEndingBeforeTheReportLeavesOutDataAsItWas) {
    const std::string earlier = " An earlier report\n without a last line feed";
    // The first log is unfinished. In the second, the letter touches the number inside the field,
    // which is refused, unlike a letter that first appears after a full field.
    for (const char* log : {"", " SCF Done:  E(RHF) =  -76.5x\n"}) {
        residues(2);
        // Reports are appended to this file, so its old content, even without a final line feed,
        // must come back byte for byte.
        dir.write("out.data", earlier);
        dir.write("ion001.log", scf_done("-1.0"));
        dir.write("ion002.log", log);
        EXPECT_THROW(run_energy_cal(), failure);
        EXPECT_EQ(dir.read("out.data"), earlier);
        // The job list is written before the outputs are read, so it is there although the run
        // failed.
        EXPECT_EQ(dir.read("filename.dat"), "g09 ion001.gjf\ng09 ion002.gjf\n");
    }
    // A first run in a fresh directory creates no out.data.
    dir.write("ion001.log", "");
    // The loop above left this file behind; it has to go before its absence can mean anything.
    std::filesystem::remove("out.data");
    EXPECT_THROW(run_energy_cal(), failure);
    EXPECT_FALSE(dir.exists("out.data"));
}

// An output that carries the input fingerprint of other inputs than this
// run's is refused; one without the record is read as it is. The last of
// several records counts.
TEST_F(Stage2Outputs, OutputOfOtherInputsIsRefused) {
    // The two differ in the last of 64 characters, so a comparison that stops early would take one
    // for the other.
    const std::string current(64, 'a'), other = std::string(63, 'a') + 'b';
    auto record = [](const std::string& hex) { return " Input fingerprint: " + hex + "\n"; };
    // The label takes 20 columns, so a line cut at column 80 keeps 60 of the 64 digits; even
    // though they agree with the current fingerprint, a shortened value is refused. In the last
    // row the log is also unfinished, yet the message is about the fingerprint: a stale output is
    // reported as stale first.
    struct {
        const char* what;
        std::string log;
        long refused_at;  // the line of the record that refuses it, 0 when accepted
        std::string found = {};
    } rows[] = {
        {"no record", scf_done("-76.5"), 0},
        {"this run's", scf_done("-76.5") + record(current), 0},
        {"another", scf_done("-76.5") + record(other), 2, other},
        {"this run's, then another", record(current) + scf_done("-76.5") + record(other), 3, other},
        {"another, then this run's", record(other) + scf_done("-76.5") + record(current), 0},
        {"blanks around the value", scf_done("-76.5") + " Input fingerprint:    " + current + "   \n", 0},
        {"CR LF line end", scf_done("-76.5") + " Input fingerprint: " + current + "\r\n", 0},
        {"cut at column 80", scf_done("-76.5") + record(current.substr(0, 60)), 2, current.substr(0, 60)},
        {"no value", scf_done("-76.5") + " Input fingerprint:\n", 2, ""},
        {"column 1 is not examined", scf_done("-76.5") + "XInput fingerprint: " + other + "\n", 2, other},
        {"another letter case is no record", scf_done("-76.5") + " Input Fingerprint: " + other + "\n", 0},
        {"the record of a stale output without SCF Done", record(other), 1, other},
    };
    for (auto& r : rows) {
        residues(1);
        v->fingerprint = current;
        dir.write("ion001.log", r.log);
        const std::string msg = message_of([&] { read_outputs(); });
        // An accepted log must also deliver its energy, so a reader that skipped the file without
        // complaint would not pass.
        if (r.refused_at == 0) {
            EXPECT_EQ(msg, "") << r.what;
            EXPECT_EQ(v->efragment(1), -76.5) << r.what;
        } else {
            EXPECT_EQ(msg, "ion001.log, line " + std::to_string(r.refused_at) +
                               ": the inputs changed since the job was computed: expected the input fingerprint " +
                               current + " of fingerprint.dat, found " + r.found + "; run ion001.gjf again")
                << r.what;
        }
        v->efragment.fill(0.0);
    }
}

// A log that one of the tools wrote says so on its first line and ends with
// its fingerprint record: without that record as its last line it is stale.
// A Gaussian log (run by hand) without the record is read as it is.
TEST_F(Stage2Outputs, LogOfAToolWithoutItsFingerprintRecordAsItsLastLineIsRefused) {
    const std::string current(64, 'a');
    const std::string record = " Input fingerprint: " + current + "\n";
    const std::string psi4 =
        " This file was produced by ionmbe-psi4 with psi4, not by Gaussian: ion001, HF/6-31G*, net charge 0, atoms "
        "1, point charges 0.\n";
    const std::string submit = " This file was produced by ionmbe-submit, not by Gaussian: ion001, HF/6-31G*\n";
    // The part that the refusals share. HEX is literally in the message; the actual fingerprint is
    // not filled in.
    const std::string expected =
        ": expected its last line to be the input fingerprint record \" Input fingerprint: "
        "HEX\", found ";
    struct {
        const char* what;
        std::string log;
        std::string refusal;  // empty when the log is read
    } rows[] = {
        {"the tool's log as it writes it", psi4 + scf_done("-76.5") + record, ""},
        {"the tool's log without its record", psi4 + scf_done("-76.5"),
         "ion001.log, line 1: a log written by ionmbe-psi4 with psi4" + expected + "no such record"},
        {"the tool's log with a line after its record", psi4 + scf_done("-76.5") + record + " more\n",
         "ion001.log, line 4: a log written by ionmbe-psi4 with psi4" + expected + "that record on line 3"},
        {"the tool's log with its record before the energy", psi4 + record + scf_done("-76.5"),
         "ion001.log, line 3: a log written by ionmbe-psi4 with psi4" + expected + "that record on line 2"},
        {"the log of a task of ionmbe-submit without its record", submit + scf_done("-76.5"),
         "ion001.log, line 1: a log written by ionmbe-submit" + expected + "no such record"},
        {"a Gaussian log run by hand", " Entering Gaussian System\n" + scf_done("-76.5"), ""},
        {"a Gaussian log ended by the record", " Entering Gaussian System\n" + scf_done("-76.5") + record, ""},
        {"the banner on a later line", scf_done("-76.5") + psi4, ""},
        {"a banner of another program", " This file was produced by someone, not by Gaussian\n" + scf_done("-76.5"),
         ""},
    };
    for (auto& r : rows) {
        residues(1);
        v->fingerprint = current;
        dir.write("ion001.log", r.log);
        const std::string msg = message_of([&] { read_outputs(); });
        EXPECT_EQ(msg, r.refusal.empty() ? "" : r.refusal + "; run ion001.gjf again") << r.what;
        // A refused log leaves the entry at zero, although it contains a well-formed energy.
        EXPECT_EQ(v->efragment(1), r.refusal.empty() ? -76.5 : 0.0) << r.what;
        v->efragment.fill(0.0);
    }
}

// The triple is selected without any of its pairs, which leaves four jobs: three monomers and the
// triple.
TEST_F(Stage2Outputs, TripleOutputOfOtherInputsIsRefused) {
    residues(3);
    v->fingerprint = std::string(64, 'c');
    v->conn3.set(1, 2, 3, true);
    for (const char* name : {"ion001.log", "ion002.log", "ion003.log", "ion001-ion002-ion003.log"})
        dir.write(name, scf_done("-1.0") + " Input fingerprint: " + v->fingerprint + "\n");
    // This first read has to succeed with all four fingerprints matching. Only the triple's log is
    // then replaced, so the later refusal can come from nothing else.
    read_outputs();
    dir.write("ion001-ion002-ion003.log", scf_done("-1.0") + " Input fingerprint: " + std::string(64, 'd') + "\n");
    const std::string msg = message_of([&] { read_outputs(); });
    EXPECT_EQ(msg.find("ion001-ion002-ion003.log, line 2: the inputs changed since the job was computed"), 0u) << msg;
    EXPECT_NE(msg.find("run ion001-ion002-ion003.gjf again"), std::string::npos) << msg;
}
