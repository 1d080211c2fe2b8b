"""The extension seen through UNO, as File > Open sees it, in a running soffice (--accept pipe).

Type detection: TypeDetection.queryTypeByDescriptor with deep detection, the call File > Open
makes, for a table of files. The import filter's reason for a refused document: loaded with the
filter named and an unknown character set, the caller's interaction handler must be given an
error whose message holds the reason.

Arguments: the pipe name, the folder that holds the files. Prints each failure; exit 1 on any.
"""
import sys
import time

import uno

# Debian 12's pyuno makes a UNO exception that arrives as a value through its struct setter, which
# refuses the 'args' that Python 3.11's exceptions set: let that one through to the exception.
_struct_setattr = uno._uno_struct__setattr__


def _setattr(self, name, value):
    if name == "args":
        return object.__setattr__(self, name, value)
    return _struct_setattr(self, name, value)


uno._uno_struct__setattr__ = _setattr

import unohelper  # noqa: E402
from com.sun.star.task import XInteractionHandler  # noqa: E402

OURS = "writer_Volkswriter3"


def prop(name, value):
    p = uno.createUnoStruct("com.sun.star.beans.PropertyValue")
    p.Name, p.Value = name, value
    return p


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(200):
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            time.sleep(0.1)
    raise SystemExit("uno check: no soffice on pipe %s" % pipe)


class Recorder(unohelper.Base, XInteractionHandler):
    def __init__(self):
        self.requests = []

    def handle(self, request):
        self.requests.append(request.getRequest())
        for c in request.getContinuations():
            if c.queryInterface(uno.getTypeByName("com.sun.star.task.XInteractionAbort")):
                c.select()


def main():
    pipe, folder = sys.argv[1], sys.argv[2]
    context = connect(pipe)
    smgr = context.ServiceManager
    detection = smgr.createInstanceWithContext("com.sun.star.document.TypeDetection", context)
    failures = []

    # (what, file, whether ours)
    cases = [
        ("a document named .vw3", "report.vw3", True),
        ("a document named .doc", "report.doc", True),
        ("a document named .dat", "report.dat", True),
        # LibreOffice deep-asks the detectors of the types that claim the name's ending first, and
        # the Text filter's takes anything readable as text named .txt; ours is asked only after.
        ("a document named .txt", "report.txt", False),
        ("a document with no name ending", "report", True),
        ("plain text named .vw3", "plain.vw3", True),
        ("plain text named .txt", "prose.txt", False),
        ("plain text with no name ending", "memo", False),
        ("a non-document named .vw3", "binary.vw3", False),
    ]
    for what, name, ours in cases:
        url = uno.systemPathToFileUrl("%s/%s" % (folder, name))
        found, _ = detection.queryTypeByDescriptor((prop("URL", url),), True)
        if (found == OURS) != ours:
            failures.append("%s (%s): detected as %r, expected %s" % (what, name, found,
                                                                       OURS if ours else "another type"))
        print("uno check: %-32s %-12s -> %s" % (what, name, found))

    # A refused document: the reason reaches the caller's handler, and nothing is loaded.
    desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    recorder = Recorder()
    url = uno.systemPathToFileUrl("%s/unknown.vw3" % folder)
    document = None
    try:
        document = desktop.loadComponentFromURL(url, "_blank", 0, (
            prop("Hidden", True), prop("FilterName", "Volkswriter3"), prop("FilterOptions", "NO-SUCH-SET"),
            prop("InteractionHandler", recorder)))
    except Exception as e:  # LibreOffice may also raise its generic load error
        print("uno check: the load raised %s" % type(e).__name__)
    if document is not None:
        failures.append("a document in an unknown character set was loaded")
        document.close(True)
    messages = [getattr(r.value, "Message", "") for r in recorder.requests]
    print("uno check: the handler was given %r" % messages)
    if not any('unknown character set "NO-SUCH-SET"' in m for m in messages):
        failures.append("the handler was not given the reason: %r" % messages)

    for f in failures:
        print("uno check: " + f, file=sys.stderr)
    try:
        desktop.terminate()
    except Exception:
        pass  # the bridge goes down with soffice
    sys.exit(1 if failures else 0)


main()
