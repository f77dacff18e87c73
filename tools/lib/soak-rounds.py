"""Which operations each soak round runs, in which order, and how the server misbehaves.

Operations: R-in / S-in install the VPN manager / the log viewer, R-un / S-un uninstall them.
Round n runs the n-th order of the four (all 24 in turn, the first being R-in S-in R-un S-un);
every third round installs the VPN manager twice in a row, every fifth the log viewer. State
carries over from round to round, so an uninstall may meet an application that is not
installed. Every second round the server fails during one of the round's installs, with the
faults taken in turn; the other rounds have a healthy server.
"""

import importlib
import itertools
from dataclasses import dataclass

model = importlib.import_module("soak-model")

ORDERS = list(itertools.permutations(("R-in", "S-in", "R-un", "S-un")))

# (repository whose archive misbehaves, how); see model.Answers.
FAULTS = (
    (model.SHARED_LIBS, "500"),
    (model.SHARED_LIBS, "truncated"),
    (model.TARN_IX, "500"),
    (model.SHARED_LIBS, "flaky"),
    (model.TARN_IX, "truncated"),
)


def describe_fault(fault):
    repository, kind = fault
    return {
        "500": f"the {repository} archive answers 500",
        "truncated": f"the {repository} archive arrives cut in half",
        "flaky": f"the {repository} archive's connection closes mid-body once",
    }[kind]


@dataclass
class Plan:
    operations: list
    fault: object  # (repository, kind), or None for a healthy server
    faulted_install: int  # which of the round's installs meets the fault: 0 the first, 1 the next
    # The top folder of the Tarn-Ix archive while the log viewer installs: "Tarn-Ix" is the name
    # its theme fallback looks for, "tarn-ix" (the VPN manager's) makes the fallback find none.
    skrivo_tarn_ix_top: str
    extra_ssl_file: str  # "put" or "remove" a file of another program beside the key, or ""

    def fault_for(self, index):
        """The fault the server shows during the operation at INDEX, or None."""
        installs = [i for i, op in enumerate(self.operations) if op.endswith("-in")]
        if self.fault and installs[min(self.faulted_install, len(installs) - 1)] == index:
            return self.fault
        return None

    def describe(self):
        parts = [" ".join(self.operations)]
        if self.fault:
            which = ("first", "second")[self.faulted_install]
            parts.append(f"failing server: {describe_fault(self.fault)} during the {which} "
                         "install")
        else:
            parts.append("healthy server")
        parts.append(f"the log viewer's theme fallback finds "
                     f"{'the theme' if self.skrivo_tarn_ix_top == 'Tarn-Ix' else 'no theme'}")
        return "; ".join(parts)


def plan(number):
    """The plan of round NUMBER (from 1)."""
    operations = list(ORDERS[(number - 1) % len(ORDERS)])
    if number % 3 == 0:
        operations.insert(operations.index("R-in") + 1, "R-in")
    if number % 5 == 0:
        operations.insert(operations.index("S-in") + 1, "S-in")
    fault, faulted_install = None, 0
    if number % 2 == 0:
        failing = number // 2 - 1
        fault = FAULTS[failing % len(FAULTS)]
        faulted_install = (failing // len(FAULTS)) % 2
    top = "Tarn-Ix" if number % 4 in (1, 2) else "tarn-ix"
    extra = {1: "put", 4: "remove"}.get(number % 6, "")
    return Plan(operations, fault, faulted_install, top, extra)
