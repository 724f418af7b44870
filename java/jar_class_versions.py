#!/usr/bin/python3
"""Checks that every class file in the given jars loads on Java 8: its class-file major version
is at most 52 (Java 8 writes 52, Java 17 writes 61).

  jar_class_versions.py JAR...

Prints each class that is too new, with its version, and exits 1 when there is one; a jar
without classes is an error too, so that a wrong path cannot pass.
"""

import struct
import sys
import zipfile

JAVA_8 = 52


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    failed = False
    for jar in sys.argv[1:]:
        with zipfile.ZipFile(jar) as archive:
            classes = [name for name in archive.namelist() if name.endswith('.class')]
            if not classes:
                print(f'{jar}: holds no class file')
                failed = True
            newest = 0
            for name in classes:
                header = archive.read(name)[:8]
                magic, _, major = struct.unpack('>IHH', header)
                if magic != 0xCAFEBABE:
                    print(f'{jar}: {name} is not a class file')
                    failed = True
                    continue
                newest = max(newest, major)
                if major > JAVA_8:
                    print(f'{jar}: {name} has class-file version {major}, Java 8 loads up to '
                          f'{JAVA_8}')
                    failed = True
            print(f'{jar}: {len(classes)} classes, newest class-file version {newest}')
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
