"""What ionmbe, the program, defines and its tools take as it stands: the
names of its files, the tags of its energy jobs, the route of a job, the
defaults of its selection settings, its table of elements, the columns
where it reads the two values of a job's log, and its rule for the net
charge of a residue (for the report, until it reads ionmbe's plan). The
contract test holds them to what ionmbe does."""
from __future__ import annotations

import math
import re
from collections.abc import Iterable
from typing import Optional

# ionmbe's three inputs, its job list and its report.
STRUCTURE, TOPOLOGY, COORDINATES = "ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"
JOB_LIST = "filename.dat"
# The input fingerprint ionmbe writes before any job file, and the settings
# file that joins the inputs when there is one.
FINGERPRINT, SETTINGS = "fingerprint.dat", "ionmbe.cfg"
REPORT = "out.data"
# The whole cluster as one job (ionmbe-psi4 --supersystem): SUPERSYSTEM.log.
SUPERSYSTEM = "supersystem"
# The defaults of the selection settings without the settings file: pairs
# within 6 angstrom; a triple's highest-numbered residue within 4 of both others.
PAIR_CUTOFF, TRIPLE_CUTOFF = 6.0, 4.0
TRIPLE_RULE = "numbered"
TRIPLE_RULES = ("numbered", "any")
ROUTE = "#p HF/6-31G* nosymm SCF=tight charge"
# The energy job tags ionmbe writes: one to four monomer tags joined by "-".
# Only these are taken from the job list, so that it cannot name (or make a
# tool write a log to) a file outside the job directory.
TAG = re.compile(r"ion[0-9]{3}(?:-ion[0-9]{3}){0,3}")

# Where ionmbe reads the two values of a log (1-based, inclusive columns).
SCF_TEXT, SCF_FIELD = (2, 9, "SCF Done"), (22, 40)
SELF_TEXT, SELF_FIELD = (2, 27, "Self energy of the charges"), (30, 50)
SCF_RECORD = " SCF Done:  E(RHF) =  "
SELF_RECORD = " Self energy of the charges = "
# The record of the input fingerprint in a log: the text in columns 2 to
# 19, the value after it with its blanks trimmed; the last such record counts.
FINGERPRINT_TEXT = (2, 19, "Input fingerprint:")
FINGERPRINT_RECORD = " Input fingerprint: "
# How the first line of a log that a tool of ionmbe wrote begins: such a
# log must end with its fingerprint record.
TOOLS_BANNER = " This file was produced by ionmbe"

# The element symbols by atomic number (H at 0).
ELEMENTS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As "
    "Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd "
    "Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am "
    "Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()


# ---------------------------------------------------------------- net charges
#
# The net charges are ionmbe's: the tools read them from its plan. What
# ionmbe-prepare needs to write its structure file: the tolerance within
# which ionmbe takes a sum of charges as whole (by which --charge-scale
# decides which residues it states a charge for; the contract test holds it
# to ionmbe's plan) and the formal charge of columns 79-80.

# A residue's topology charges (in e) may sum to a whole number within this.
WHOLE_CHARGE_TOLERANCE = 0.05
# The formal charge of an ATOM record (1-based, inclusive columns).
FORMAL_CHARGE_COLUMNS = (79, 80)
# The residue names that carry a scaled monovalent charge.
SCALED_NAMES = {"POS": 1, "NEG": -1}


class ChargeUnknown(ValueError):
    """A residue whose net charge the rule cannot give."""


def formal_charge_field(charge: int) -> str:
    """Columns 79-80 stating a formal charge, PDB style: "2+", "1-"."""
    if not -9 <= charge <= 9:
        raise ValueError(f"a formal charge of columns 79-80 has one digit, not {charge:+d}")
    return f"{abs(charge)}{'-' if charge < 0 else '+'}"


# What follows gives the net charges for report/data.py, which takes them
# from plan.json instead once it reads it; then it goes.


def formal_charge(field: str) -> Optional[int]:
    """The formal charge of columns 79-80 of an ATOM record: a digit and a
    sign ("2+", "1-") or a sign and a digit ("+2", "-1"); None for blanks
    (a record that ends before them included). Other text: ValueError."""
    field = field.ljust(2)
    if field == "  ":
        return None
    sign = {"+": 1, "-": -1}
    digits, signs = (field[0], field[1]) if field[1] in sign else (field[1], field[0])
    if len(field) == 2 and signs in sign and digits in "0123456789":
        return sign[signs] * int(digits)
    raise ValueError(f"expected a formal charge such as 2+ or 1- (or blanks), found '{field}'")


def whole_charge(charge_sum: float) -> Optional[int]:
    """The whole number within WHOLE_CHARGE_TOLERANCE of a sum of charges."""
    whole = round(charge_sum)
    return whole if math.fabs(charge_sum - whole) <= WHOLE_CHARGE_TOLERANCE else None


def net_charge(name: str, charge_sum: float, formal_charges: Iterable[Optional[int]] = ()) -> int:
    """The net charge of a residue, as ionmbe takes it: the sum of the
    formal charges of its ATOM records when any of them states one; else the
    sum of its topology charges when it is whole; else +1 for a residue
    named POS whose charges sum to between 0 and 1, -1 for NEG between -1
    and 0; else ChargeUnknown. name is the residue name of columns 18-20."""
    stated = [f for f in formal_charges if f is not None]
    if stated:
        return sum(stated)
    whole = whole_charge(charge_sum)
    if whole is not None:
        return whole
    scaled = SCALED_NAMES.get(name.strip())
    if scaled is not None and 0 < scaled * charge_sum < 1:
        return scaled
    raise ChargeUnknown(
        f"the charges of residue {name} sum to {charge_sum:.4f}, not within {WHOLE_CHARGE_TOLERANCE:.2f} "
        "of a whole number"
    )
