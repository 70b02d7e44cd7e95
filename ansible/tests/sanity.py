#!/usr/bin/python3
"""ansible-test sanity of the collection, offline.

ansible-test runs the sanity tests that need no Python package of their own
(compile, shebang, boilerplate, ...) itself. For those that do, it would
make a virtual environment and fetch pinned packages from the Python
package index, which is not reachable from every machine; those
(validate-modules, pep8, pylint, yamllint) run here instead, with
ansible-test's own scripts and settings and the Debian packages of the
tools (python3-voluptuous, python3-pycodestyle, pylint, yamllint), and with the
collection's tests/sanity/ignore-2.14.txt applied as ansible-test applies it.

    sanity.py COLLECTION_FOLDER    (.../ansible_collections/varno/zavrec)
"""
import glob
import json
import os
import subprocess
import sys

import ansible_test

SANITY = os.path.join(os.path.dirname(ansible_test.__file__), '_util', 'controller', 'sanity')
# Tests that ansible-test can only run in a virtual environment of its own,
# and pslint and shellcheck, which have nothing to look at here.
OWN_ENVIRONMENT = ['ansible-doc', 'changelog', 'import', 'pep8', 'pylint', 'pslint',
                   'runtime-metadata', 'shellcheck', 'validate-modules', 'yamllint']


def ignored(collection):
    """The ignore file's entries: (path, test, code)."""
    out = set()
    path = os.path.join(collection, 'tests', 'sanity', 'ignore-2.14.txt')
    if os.path.exists(path):
        for line in open(path):
            line = line.split('#', 1)[0].strip()
            if line:
                target, what = line.split()
                test, _, code = what.partition(':')
                out.add((target, test, code))
    return out


def report(test, problems, ignore):
    left = [p for p in problems if (p[0], test, p[1]) not in ignore]
    for path, code, message in left:
        print('%s: %s: %s: %s' % (test, path, code, message))
    print('sanity %s: %s' % (test, 'ok' if not left else '%d problems' % len(left)))
    return not left


def validate_modules(modules, env):
    done = subprocess.run(
        [sys.executable, os.path.join(SANITY, 'validate-modules', 'validate.py'), '--format',
         'json', '--arg-spec', '--collection', 'ansible_collections/varno/zavrec',
         '--collection-version', '1.0.0'] + modules,
        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode not in (0, 3) or done.stderr:
        return [('', 'crash', done.stderr or 'status %d' % done.returncode)]
    return [(path, e['code'], e['msg']) for path, r in json.loads(done.stdout).items()
            for e in r['errors']]


def pep8(paths):
    with open(os.path.join(SANITY, 'pep8', 'current-ignore.txt')) as f:
        skip = sorted(line.strip() for line in f if line.strip() and not line.startswith('#'))
    done = subprocess.run([sys.executable, '-m', 'pycodestyle', '--max-line-length', '160',
                           '--config', '/dev/null', '--ignore', ','.join(skip)] + paths,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    problems = []
    for line in done.stdout.splitlines():
        path, _, rest = line.partition(':')
        code = rest.split(': ', 1)[1].split()[0] if ': ' in rest else ''
        problems.append((path, code, rest))
    if done.stderr:
        problems.append(('', 'crash', done.stderr))
    return problems


def pylint(paths, env):
    # Debian's pylint (2.16) with ansible-test's configuration and checkers;
    # ansible-test pins 2.15.5, which also takes --max-complexity.
    config = os.path.join(SANITY, 'pylint')
    env = dict(env, PYTHONPATH=os.pathsep.join([os.path.join(config, 'plugins'),
                                                env['ANSIBLE_COLLECTIONS_PATH']]),
               ANSIBLE_TEST_MODULES_PATH=os.path.abspath('plugins/modules') + os.sep,
               ANSIBLE_TEST_MODULE_UTILS_PATH=os.path.abspath('plugins/module_utils') + os.sep)
    done = subprocess.run([sys.executable, '-m', 'pylint', '--jobs', '0', '--reports', 'n',
                           '--max-line-length', '160', '--output-format', 'json',
                           '--rcfile', os.path.join(config, 'config', 'collection.cfg'),
                           '--load-plugins', 'deprecated,string_format,unwanted'] + paths,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.stderr or not done.stdout.strip():
        return [('', 'crash', done.stderr or 'status %d' % done.returncode)]
    return [(m['path'], m['symbol'], '%s:%s: %s' % (m['line'], m['column'], m['message']))
            for m in json.loads(done.stdout)]


def yamllint(paths):
    done = subprocess.run([sys.executable, os.path.join(SANITY, 'yamllint', 'yamllinter.py')],
                          input='\n'.join(paths), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.stderr:
        return [('', 'crash', done.stderr)]
    return [(m['path'], m['code'], '%s:%s: %s' % (m['line'], m['column'], m['message']))
            for m in json.loads(done.stdout)['messages']]


def main():
    collection = os.path.abspath(sys.argv[1])
    os.chdir(collection)
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.dirname(os.path.dirname(
        os.path.dirname(collection))), LC_ALL='C.UTF-8')
    ok = subprocess.run(['ansible-test', 'sanity', '--color', 'no',
                         '--python-interpreter', sys.executable] +
                        [a for t in OWN_ENVIRONMENT for a in ('--skip-test', t)],
                        env=env).returncode == 0
    print('sanity (ansible-test): %s' % ('ok' if ok else 'failed'))
    ignore = ignored(collection)
    modules = sorted(glob.glob('plugins/modules/*.py'))
    python = modules + sorted(glob.glob('plugins/module_utils/*.py'))
    yaml = python + sorted(glob.glob('*.yml') + glob.glob('meta/*.yml') + glob.glob('tests/*.yml'))
    ok &= report('validate-modules', validate_modules(modules, env), ignore)
    ok &= report('pep8', pep8(python), ignore)
    ok &= report('pylint', pylint(python, env), ignore)
    ok &= report('yamllint', yamllint(yaml), ignore)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
