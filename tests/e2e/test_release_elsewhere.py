"""The release from another checkout: the same sources in a folder of another name and depth,
the Windows program compiled there afresh (without the compiler cache), packaged with the
same key at the same release time as this build tree's program, give the same files. This
tree's program went through ccache, which hands the compiler paths relative to the build
folder; the other's got them as CMake wrote them. Its own file, so that its compile runs
beside the Wine lanes (it takes none) rather than after the MSI scenarios."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402


def checkout_files():
    """The files of this checkout as git sees them: tracked ones that exist and new ones not
    ignored; what a clone of this commit, with these changes, holds."""
    listed = subprocess.run(["git", "-C", str(e2e.SOURCE), "ls-files", "-z", "--cached",
                             "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode()
    return sorted({n for n in listed.split("\0") if n and (e2e.SOURCE / n).is_file()})


class ReleaseElsewhere(unittest.TestCase):
    """Needs no Wine: the files only."""

    def test_another_checkout_at_another_path_gives_the_same_bytes(self):
        """This checkout's files in a folder of another name and depth, its Windows program
        compiled there without the compiler cache (so nothing comes from this tree's
        objects), and both trees packaged with one key at one release time: the same
        files, SHA256SUMS first. This tree's program went through ccache, which hands the
        compiler paths relative to the build folder; the other's did not."""
        # One key for both, valid from 2000 for a century as the build tree's test key is,
        # so that any commit's time falls within it.
        signing = Path(tempfile.mkdtemp(prefix="kestrane-one-key-"))
        self.addCleanup(shutil.rmtree, signing, ignore_errors=True)
        subprocess.run(["faketime", "-f", "@2000-01-01 00:00:00", "openssl", "req", "-x509",
                        "-newkey", "rsa:2048", "-nodes", "-keyout", str(signing / "signing.key"),
                        "-out", str(signing / "signing.pem"), "-days", "36500", "-subj",
                        "/O=Kestrane test signing/CN=Kestrane reproducibility test",
                        "-addext", "extendedKeyUsage=codeSigning"],
                       capture_output=True, check=True)
        epoch = subprocess.run(["git", "-C", str(e2e.SOURCE), "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout.strip()
        env = dict(os.environ, KESTRANE_SIGN_CERT=str(signing / "signing.pem"),
                   KESTRANE_SIGN_KEY=str(signing / "signing.key"), SOURCE_DATE_EPOCH=epoch)

        other = Path(tempfile.mkdtemp(prefix="kestrane-checkout-elsewhere-")) / "deeper" / "src"
        self.addCleanup(shutil.rmtree, other.parent.parent, ignore_errors=True)
        self.assertNotEqual(len(str(other)), len(str(e2e.SOURCE)))
        for name in checkout_files():
            (other / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(e2e.SOURCE / name, other / name)
        fresh = dict(os.environ, CCACHE_DISABLE="1")
        fresh.pop("CCACHE_BASEDIR", None)
        other_build = other / "build" / "windows"
        # The second compile runs beside the Wine lanes and scripts/test's foreground (nice
        # 10): at the lowest priority, so the scenarios keep their core and the sanitizer
        # tests, which the installers' scenarios wait for, are not slowed by four compilers.
        for command in (["cmake", "--preset", "windows"],
                        ["nice", "-n", "19", "cmake", "--build", str(other_build), "--target",
                         "quorvane_velacore"]):
            built = subprocess.run(command, cwd=other, env=fresh, capture_output=True, text=True,
                                   timeout=1800)
            self.assertEqual(built.returncode, 0, built.stdout[-3000:] + built.stderr[-3000:])

        outs = []
        for source, build in ((e2e.SOURCE, e2e.BUILD), (other, other_build)):
            out = Path(tempfile.mkdtemp(prefix="kestrane-release-one-key-"))
            self.addCleanup(shutil.rmtree, out, ignore_errors=True)
            packaged = subprocess.run(
                [str(source / "scripts" / "package"), "--no-build", "--build", str(build),
                 "--out", str(out)], env=env, capture_output=True, text=True, timeout=600)
            self.assertEqual(packaged.returncode, 0, packaged.stderr)
            outs.append(out)
        a, b = outs
        self.assertEqual((a / "SHA256SUMS").read_text(), (b / "SHA256SUMS").read_text())
        names = sorted(p.name for p in a.iterdir())
        self.assertEqual(names, sorted(p.name for p in b.iterdir()))
        self.assertEqual([n for n in names if (a / n).read_bytes() != (b / n).read_bytes()], [])



if __name__ == "__main__":
    unittest.main()
