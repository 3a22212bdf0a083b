#!/usr/bin/env python3
"""Checks LIESMICH.txt, the guide that ships in the release ZIP beside the
program, for the people who run it: Windows line breaks, its encoding, and
that it explains every text the summary and the window can show.

The guide is UTF-8 with a byte-order mark. Notepad on every Windows the
program runs on (7 to 11) reads such a file as UTF-8, umlauts included;
without the mark, Notepad before Windows 10 takes it for the ANSI code page.
cp1252 would show right in Notepad on a German Windows alone, and nowhere
else (a browser, an editor on a developer's machine, another code page).
Notepad before Windows 10 also knows no line break but CR LF.
"""

import os
import re
import unittest

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LIESMICH.txt")
BOM = b"\xef\xbb\xbf"

# Every reason the summary can print, then the summary's other lines and the
# window's lines, as the tool prints them; {...} stands for what changes from
# run to run. Each fixed part must stand in the guide verbatim, where it says
# what the text means and what to do; a quote may go on in the next line of
# the guide, as the guide's lines are short. A new reason, or a changed
# text, is added here and explained there.
TEXTS = [
    # How a reason names the file it compares with ({reference} below).
    "{path}, the first file of the same group",
    "{path}, an earlier file of the same group",
    # The reasons under "Not merged".
    "a UTF-16 file: save it as ANSI or UTF-8 and start again",
    "Beraternummer not found",
    "Mandantennummer not found",
    "Beraternummer {number} is written {number} in {path}, an earlier file of the same client",
    "Mandantennummer {number} is written {number} in {path}, an earlier file of the same client",
    "{key} is stated twice with different values",
    "[Allgemein] stands after records",
    "[Satzbeschreibung] stands after records",
    "a CR without LF in line {number}",
    "lines end in CR alone: save it with CR LF",
    "line breaks of more than one kind",
    "same content as {reference}",
    "same records as {reference}",
    # Bookings held already: by this run's earlier files, and by those
    # imported before.
    "its booking is in {reference}",
    "its {count} bookings are in {reference}",
    "{count} of its {count} bookings is in {reference}",
    "{count} of its {count} bookings are in {reference}",
    "its {count} bookings are in {path}, {path}, earlier files of the same group",
    "its {count} bookings are in {path}, {path}, {path}, and {count} more, earlier files of the "
    "same group",
    "its booking was imported already with {path}",
    "its {count} bookings were imported already with {path}",
    "{count} of its {count} bookings was imported already with {path}",
    "{count} of its {count} bookings were imported already with {path}",
    "{count} of its {count} bookings are in {reference} or were imported already with {path}",
    "imported already with {path}",
    "a text in Stringbegrenzer does not end in line {number}",
    "Satzbeschreibung in line {number} has no record number",
    "Satzbeschreibung {number} is described twice in the file",
    "Feldtrennzeichen is not one character",
    "Byte-order mark differs from {reference}",
    "an [Entfernen] section removes data before it, in {reference}; "
    "import this file after the merged file",
    "Abrechnungszeitraum {period} differs from {period} in {reference}",
    "{key} is {value} here, {value} in {reference}",
    "not stated",
    "encoding is {encoding} here, {encoding} in {reference}",
    "line breaks are {kind} here, {kind} in {reference}",
    "Satzbeschreibung {number} not found in the file",
    "Satzbeschreibung in line {number} not found in the file",
    "Satzbeschreibung {number} differs from {reference}",
    "a merged file written by this tool, so it is never read again",
    "its name contains Zusammenfassung, so it is never read",
    "a log file by its name, never read",
    "a merged file this run did not write, so it is not up to date",
    "a link, which is never followed",
    "not a regular file",
    "folder could not be read ({system error text})",
    "entry could not be read ({system error text})",
    "the file changed while it was read",
    "changed while the run read it; start again",
    "{system error text} (os error {code})",
    "not enough memory to read the file",
    "not enough memory to read a file of {size} bytes",
    "not enough memory to parse a file of {size} bytes",
    # The summary's headings and lines.
    "#### Summary:",
    "{name} merges {count} files ({count} records, Abrechnungszeitraum {period}):",
    "{name} merges {count} files ({count} records):",
    "    {path} ({count} records)",
    "    {path} ({count} records), also in the merged file this run replaced",
    "{count} of {count} files of this group were refused because they differ from {path}: "
    "check that file first",
    "{name} was not written ({error}); its files are not merged:",
    "Imported already (the payroll system renamed them to .sic); never merged again:",
    "    {path}: imported, blocks {path}, {path}",
    "    {path}: imported, its {count} bookings checked",
    "    {path}: imported, its 1 booking checked",
    "    {path}: imported, Beraternummer not found",
    "    {path}: imported, Mandantennummer not found",
    "    {path}: imported, Section Allgemein not found",
    "    {path} ({count} records), changed since the merged file this run replaced",
    "Not merged: their bookings are in a merged file or imported already; import one on its "
    "own only where its bookings are meant twice:",
    # What follows the reason of a file under that heading.
    "{reason}; its {count} bookings are in {name}",
    "{reason}; {count} of its {count} bookings are in {name}",
    "{reason}; its booking is in {name}",
    "{reason}; its {count} bookings were imported already with {path}",
    "{reason}; its booking is in {path} too, which is not merged either",
    "{reason}; {count} of its {count} bookings are in {path}, {path} too, which are not merged "
    "either",
    "{reason}; holds {count} bookings that no merged file of this run holds",
    "{reason}; holds 1 booking that no merged file of this run holds",
    "{reason}; not enough memory to compare its bookings with the merged files: check them "
    "before you import it",
    "Not merged; import these on their own, or correct them and start again:",
    "Not LODAS import files (no [Allgemein] section), left as they are:",
    "Could not be read; make them readable (close the program that holds them) and start again:",
    # The window's closing block.
    "Fertig.",
    "Fehlgeschlagen: {name} konnte nicht geschrieben werden ({error}).",
    ", und {count} weitere",
    "Fehlgeschlagen: Den Zusammenfassungen fehlen Dateien, die nicht gelesen werden konnten.",
    "Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem Ordner, oder ein anderes "
    "Programm hält log.txt offen; dieser Lauf hat nichts getan. Starten Sie neu, wenn der "
    "andere fertig oder log.txt geschlossen ist.",
    "Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem Ordner; dieser Lauf hat "
    "nichts getan. Starten Sie neu, wenn der andere fertig ist.",
    "Fehlgeschlagen: Der Arbeitsspeicher reichte nicht, um den Lauf zu beenden. Schließen Sie "
    "andere Programme und starten Sie neu.",
    "Fehlgeschlagen: Ein unerwarteter Fehler beendete den Lauf ({text}).",
    "Fehlgeschlagen: Der Lauf brach ab ({text}).",
    "Zum Import bereit:",
    "  {name}   {count} Sätze   Zeitraum {period}",
    "  ... und {count} weitere (siehe log.txt)",
    "Zum Import bereit: keine Zusammenfassungsdatei.",
    "Zusammenfassung nicht geschrieben: {count} Dateien; Ursache beheben, neu starten",
    "Schon importiert (.sic): {count} Dateien, nicht noch einmal importieren",
    "Buchungen schon anderswo: {count} Dateien, prüfen, nicht doppelt importieren",
    "Selbst erledigen: {count} Dateien, zuerst {path}",
    "Keine LODAS-Dateien: {count} Dateien, unverändert gelassen",
    "Nicht lesbar: {count} Dateien; schließen Sie die Programme, die sie geöffnet haben, und "
    "starten Sie neu.",
    "Schon in den ersetzten Zusammenfassungen: {count} Dateien; waren diese importiert, räumen "
    "Sie die Dateien weg und starten Sie neu.",
    "log.txt nicht geschrieben ({error}); die Zusammenfassung steht oben im Fenster.",
    "Ohne Sperre des Ordners gelaufen: Starten Sie hier nie zwei Läufe zugleich.",
    "Drücken Sie die Eingabetaste, um das Fenster zu schließen.",
    # What standard error says where no window waits (a command prompt).
    "Another run of the tool is working in this folder, or another program holds log.txt open; "
    "start again when that run has finished or log.txt is closed.",
    "Another run of the tool is working in this folder; start again when it has finished.",
    "{count} files could not be read; see the summary in log.txt.",
    "Error: Not enough memory to finish the run",
    # The log facility's lines on standard error, once in a run, where no window waits.
    "Log facility: cannot open the log file {path}: {error}; the log goes to standard output "
    "alone",
    "Log facility: cannot write to the log file {path}: {error}; the rest of the log goes to "
    "standard output alone",
]


def fixed_parts(text):
    return [part for part in re.split(r"\{[^}]*\}", text) if part]


def unwrapped(guide):
    """The guide with every line break and the indentation after it read as
    one blank: a quote that goes on in the next line reads as one."""
    return re.sub(r"\r\n[ ]*", " ", guide)


class GuideTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE, "rb") as f:
            cls.data = f.read()

    def test_utf8_with_byte_order_mark(self):
        self.assertTrue(self.data.startswith(BOM), "no UTF-8 byte-order mark at the start")
        self.data[len(BOM):].decode("utf-8")  # raises on any byte that is no UTF-8

    def test_every_line_ends_in_cr_lf(self):
        self.assertTrue(self.data.endswith(b"\r\n"), "the last line has no CR LF")
        for number, line in enumerate(self.data.split(b"\r\n"), 1):
            with self.subTest(line=number):
                self.assertNotIn(b"\n", line, f"a bare LF in line {number}: {line!r}")
                self.assertNotIn(b"\r", line, f"a bare CR in line {number}: {line!r}")

    def test_every_text_is_explained(self):
        guide = self.data[len(BOM):].decode("utf-8", errors="replace")
        for text in TEXTS:
            for part in fixed_parts(text):
                with self.subTest(text=text, part=part):
                    self.assertTrue(part in guide or part in unwrapped(guide),
                                    f"{part!r} of {text!r} is not in {GUIDE}")


if __name__ == "__main__":
    unittest.main()
