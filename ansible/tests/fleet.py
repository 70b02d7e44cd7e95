#!/usr/bin/python3
"""The collection's playbooks against a fleet of hosts on this machine.

Each host has ansible_connection local and its own local domain (a fresh
folder, ZAV_LOCAL_DOMAIN_ROOT in the play's environment), seeded with a
store that Python's plistlib writes. The playbooks run with Ansible's JSON
callback; this driver reads each task's result per host, and the store
files themselves with plistlib and stat:

  1. converge.yml: every declaring task changes every host.
  2. the same again: nothing changes, no store is saved (inode and
     modification time stay).
  3. --check --diff with new versions of two records and a removed record
     made again: the tasks that would change say so, with each record's
     before and after, and no store changes.
  4. the same for real: exactly the tasks and hosts of 3 change, with the
     same before and after in the diffs.
  5. a bad region on one host: that host fails that task with zavrec's
     message and keeps its store; the others converge to the next version.
  6. refusals.yml on one host: bad input fails with zavrec's messages and
     changes nothing.

    fleet.py --zavrec PATH --collections DIR [--hosts N]
    fleet.py --zavrec PATH --collections DIR --timing RECORDS

--timing runs scale.yml instead (RECORDS records a host, declared one task
item each and as one whole store) and prints the times of a first run, a
second run and a check-mode run.
"""
import argparse
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STORE = 'Library/Preferences/com.varnosoftware.ZAV.plist'
DECLARING = ['Settings record', 'Bundle record', 'Trial record absent', 'Viewer list',
             'Reference store']
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED: ' + what, file=sys.stderr)
    return condition


def code(text):
    return int.from_bytes(text.ljust(4).encode('latin-1'), 'big', signed=True)


def record(name, region='    ', language='    ', version='    ', information=0, **extra):
    r = dict(name=name, region=code(region), language=code(language), version=code(version),
             information=information)
    r.update(extra)
    return r


class Fleet:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.zavrec = os.path.abspath(args.zavrec)
        self.hosts = ['h%d' % (i + 1) for i in range(args.hosts)]
        self.transcripts = []
        self.env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=args.collections,
                        ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'callback_plugins'),
                        ANSIBLE_CALLBACKS_ENABLED='fleet_results',
                        FLEET_RESULTS=os.path.join(work, 'results.json'),
                        ANSIBLE_LOCAL_TEMP=work + '/tmp',
                        ANSIBLE_REMOTE_TMP=work + '/tmp', ANSIBLE_RETRY_FILES_ENABLED='0',
                        ANSIBLE_NOCOLOR='1', ANSIBLE_FORKS='10', LC_ALL='C.UTF-8',
                        ANSIBLE_CONFIG=os.path.join(work, 'ansible.cfg'))
        # No configuration of the machine's or the user's applies.
        open(self.env['ANSIBLE_CONFIG'], 'w').close()
        self.env.pop('ZAV_LOCAL_DOMAIN_ROOT', None)

    def root(self, host):
        return os.path.join(self.work, host)

    def store(self, host):
        return os.path.join(self.root(host), STORE)

    def seed(self):
        """Each host's domain: a store with a record to remove, an
        application nobody declares, a Varno Develop record below 4.2.0 and
        one whose application file is gone; the bundle the Bundle record
        names."""
        for host in self.hosts:
            root = self.root(host)
            bundle = root + '/Applications/Varno Software/MirelloGallery.app/Contents'
            os.makedirs(bundle)
            with open(bundle + '/Info.plist', 'wb') as f:
                plistlib.dump({'CFBundleVersion': '4.2.0'}, f)
            with open(bundle + '/PkgInfo', 'w') as f:
                f.write('APPLMrGl')
            os.makedirs(os.path.dirname(self.store(host)))
            with open(self.store(host), 'wb') as f:
                plistlib.dump(self.seeded(host), f)

    def seeded(self, host):
        return {
            'MirelloGallery': [record('Trial', 'US', 'en', '100')],
            'Keep': [record('Kept', 'FR', 'fr', '100', 1, note=host)],
            'Varno Develop': [record('Varno Develop', 'US', 'en', '410')],
            'Old': [record('Old', appinfo={'path': self.root(host) + '/Gone.app',
                                           'creator': 'VrDv'})],
        }

    def reference(self):
        """The whole store of a reference machine, as zavrec dump writes it
        there: the document the Reference store task loads."""
        root = os.path.join(self.work, 'reference')
        os.makedirs(root)
        env = dict(os.environ, ZAV_LOCAL_DOMAIN_ROOT=root)
        for args in (['Varno Develop', 'Varno Develop', '--version', '430', '--flag', '31=on'],
                     ['Lens', 'Lens', '--region', 'JP', '--language', 'ja'],
                     ['Lens', 'Presets', '--flag', '29=on']):
            subprocess.run([self.zavrec, 'write'] + args, env=env, check=True)
        path = os.path.join(self.work, 'reference.json')
        with open(path, 'wb') as f:
            subprocess.run([self.zavrec, 'dump', '--json'], env=env, stdout=f, check=True)
        return path

    def inventory(self, reference, extra=None):
        hosts = dict((h, dict(zav_root=self.root(h))) for h in self.hosts)
        inv = {'all': {'children': {'fleet': {'hosts': hosts}},
                       'vars': dict(ansible_connection='local',
                                    ansible_python_interpreter=sys.executable,
                                    zavrec_dir=os.path.dirname(self.zavrec),
                                    reference=reference, **(extra or {}))}}
        path = os.path.join(self.work, 'inventory.json')
        with open(path, 'w') as f:
            json.dump(inv, f)
        return path

    def play(self, playbook, *options, limit=None):
        """Runs a playbook; its results by task name, then host, the recap's
        counts by host, its exit status and its time. What it printed is
        kept for the transcript."""
        cmd = ['ansible-playbook', '-i', self.inv, os.path.join(HERE, playbook)] + list(options)
        if limit:
            cmd += ['--limit', limit]
        start = time.monotonic()
        done = subprocess.run(cmd, env=self.env, cwd=self.work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - start
        self.transcripts.append('$ ' + ' '.join(cmd[3:]) + '\n' + done.stdout)
        if not os.path.exists(self.env['FLEET_RESULTS']):
            raise RuntimeError('%s ran no play:\n%s' % (playbook, done.stdout))
        with open(self.env['FLEET_RESULTS']) as f:
            out = json.load(f)
        os.unlink(self.env['FLEET_RESULTS'])
        self.task_seconds = out['seconds']
        return out['tasks'], out['stats'], done.returncode, seconds

    def states(self):
        """Each host's store file: its parsed content, inode and time."""
        out = {}
        for h in self.hosts:
            st = os.stat(self.store(h))
            with open(self.store(h), 'rb') as f:
                out[h] = (plistlib.load(f), st.st_ino, st.st_mtime_ns)
        return out


def changed_map(results, tasks):
    return dict(((t, h), r.get('changed', False)) for t in tasks for h, r in results[t].items())


def expect_stores(fleet, states, version, viewer='150', hosts=None):
    """The stores as the playbook declares them, read with plistlib."""
    for h in hosts or fleet.hosts:
        data = states[h][0]
        gallery = dict((r['name'], r) for r in data['MirelloGallery'])
        check(gallery.get('Settings') == record('Settings', 'US', 'en', version, -2147483648),
              '%s: Settings is %r' % (h, gallery.get('Settings')))
        bundle = gallery.get('MirelloGallery', {})
        check(bundle.get('version') == code('420') and bundle.get('appinfo') == {
            'path': fleet.root(h) + '/Applications/Varno Software/MirelloGallery.app',
            'creator': 'MrGl'}, '%s: the bundle record is %r' % (h, bundle))
        check('Trial' not in gallery, '%s: Trial is still there' % h)
        check(data['Viewer'] == [record('Viewer', 'DE', version=viewer),
                                 record('Plugins', information=536870912)],
              '%s: Viewer is %r' % (h, data['Viewer']))
        check(data['Varno Develop'] == [record('Varno Develop', version='430',
                                               information=-2147483648)],
              '%s: Varno Develop is %r' % (h, data['Varno Develop']))
        check(data['Lens'] == [record('Lens', 'JP', 'ja'), record('Presets', information=1 << 29)],
              '%s: Lens is %r' % (h, data['Lens']))
        seeded = fleet.seeded(h)
        check(data['Keep'] == seeded['Keep'] and data['Old'] == seeded['Old'],
              '%s: what nobody declares changed' % h)


def converge(fleet):
    fleet.seed()
    fleet.inv = fleet.inventory(fleet.reference())
    everyone = dict(((t, h), True) for t in DECLARING for h in fleet.hosts)
    nobody = dict(((t, h), False) for t in DECLARING for h in fleet.hosts)

    # 1. Every declaring task changes every host.
    results, stats, rc, seconds = fleet.play('converge.yml')
    print('first run: %.1f s' % seconds)
    check(rc == 0, 'the first run ended with %d' % rc)
    check(changed_map(results, DECLARING) == everyone, 'the first run did not change everything')
    for h in fleet.hosts:
        check(results['The facts hold what was declared'][h]['fleet_status'] == 'ok',
              '%s: %s' % (h, results['The facts hold what was declared'][h].get('msg')))
        check(stats[h]['failures'] == 0, '%s failed in the first run' % h)
    first = fleet.states()
    expect_stores(fleet, first, '420')

    # 2. Converged: nothing changes, nothing is saved.
    results, stats, rc, seconds = fleet.play('converge.yml')
    print('second run: %.1f s' % seconds)
    check(rc == 0, 'the second run ended with %d' % rc)
    check(changed_map(results, DECLARING) == nobody,
          'the second run changed %r' % [k for k, v in changed_map(results, DECLARING).items() if v])
    check(fleet.states() == first, 'the second run saved a store')

    # 3. Check mode with diff: new versions of two records, and a record to
    # remove that another writer made again meanwhile.
    for h in fleet.hosts:
        subprocess.run([fleet.zavrec, 'write', 'MirelloGallery', 'Trial'], check=True,
                       env=dict(os.environ, ZAV_LOCAL_DOMAIN_ROOT=fleet.root(h)))
    second = fleet.states()
    new = ('-e', 'version=430', '-e', 'viewer_version=160')
    moving = ('Settings record', 'Viewer list', 'Trial record absent')
    results, stats, rc, seconds = fleet.play('converge.yml', '--check', '--diff', *new)
    print('check run: %.1f s' % seconds)
    check(rc == 0, 'the check run ended with %d' % rc)
    would = changed_map(results, DECLARING)
    check(would == dict(((t, h), t in moving) for t, h in would),
          'the check run would change %r' % [k for k, v in would.items() if v])
    check(fleet.states() == second, 'check mode changed a store')
    check_diffs = dict(((t, h), results[t][h].get('diff')) for t in moving for h in fleet.hosts)
    for h in fleet.hosts:
        diff = check_diffs['Settings record', h]
        check(diff and '"version": {"$code": "420 "}' in diff['before']
              and '"version": {"$code": "430 "}' in diff['after']
              and diff['before'].replace('420 ', '430 ') == diff['after'],
              '%s: the check run shows %r' % (h, diff))
        diff = check_diffs['Viewer list', h]
        check(diff and len(diff) == 1 and '"version": {"$code": "150 "}' in diff[0]['before']
              and diff[0]['before'].replace('150 ', '160 ') == diff[0]['after'],
              '%s: the check run shows %r' % (h, diff))
        diff = check_diffs['Trial record absent', h]
        check(diff and '"name": "Trial"' in diff['before'] and diff['after'] == '',
              '%s: the check run shows %r' % (h, diff))

    # 4. For real: exactly what check mode said, the same diffs.
    results, stats, rc, seconds = fleet.play('converge.yml', '--diff', *new)
    check(rc == 0, 'the run after check mode ended with %d' % rc)
    check(changed_map(results, DECLARING) == would,
          'check mode said %r, the run changed %r' % (would, changed_map(results, DECLARING)))
    for (t, h), diff in check_diffs.items():
        check(results[t][h].get('diff') == diff,
              '%s %s: check mode showed %r, the run %r' % (h, t, diff, results[t][h].get('diff')))
    fourth = fleet.states()
    expect_stores(fleet, fourth, '430', '160')

    # 5. One host is given a bad region: it fails that task and keeps its
    # store; the others converge to the next version.
    bad = fleet.hosts[-1]
    results, stats, rc, seconds = fleet.play('converge.yml', '-e', 'version=440',
                                             '-e', 'viewer_version=160', '-e', 'bad_host=' + bad)
    check(rc != 0, 'a failed host did not fail the run')
    settings = results['Settings record']
    check(settings[bad].get('fleet_status') == 'failed'
          and settings[bad].get('msg') == "zavrec: the region code 'USABC' is longer than four "
          "characters", '%s: %r' % (bad, settings[bad]))
    check(stats[bad]['failures'] == 1, '%s: %r' % (bad, stats[bad]))
    fifth = fleet.states()
    check(fifth[bad] == fourth[bad], '%s changed its store' % bad)
    good = [h for h in fleet.hosts if h != bad]
    for h in good:
        check(settings[h].get('changed') is True and stats[h]['failures'] == 0,
              '%s: %r %r' % (h, settings[h], stats[h]))
        check(h in results['The facts hold what was declared'], '%s stopped with %s' % (h, bad))
    expect_stores(fleet, fifth, '440', '160', good)

    # 6. Bad input of every kind, on one host.
    before = fleet.states()
    results, stats, rc, seconds = fleet.play('refusals.yml', limit=fleet.hosts[0])
    verdict = results['Each failed with zavrec\'s message and nothing changed'][fleet.hosts[0]]
    check(rc == 0 and verdict['fleet_status'] == 'ok', 'refusals: %s' % verdict.get('msg'))
    check(fleet.states() == before, 'a refused input changed a store')


def timing(fleet, records):
    """RECORDS records on each host, declared as many items of one
    zavrec_record task and as one zavrec_store document: the times of a
    first run, a second run and a check-mode run of scale.yml."""
    for h in fleet.hosts:
        os.makedirs(fleet.root(h))
    document = os.path.join(fleet.work, 'scale.json')
    with open(document, 'w') as f:
        json.dump({'FleetStore': [{'name': 'R%d' % i, 'region': {'$code': 'US'},
                                   'version': {'$code': '420'}, 'information': -2147483648}
                                  for i in range(records)]}, f)
    fleet.inv = fleet.inventory(document, dict(records=records))
    for label, options in (('first run', []), ('second run', []),
                           ('check run after a change', ['--check', '-e', 'version=430'])):
        results, stats, rc, seconds = fleet.play('scale.yml', *options)
        changed = dict((t, sum(1 for h in r.values() for i in h.get('results', [h])
                               if i.get('changed'))) for t, r in results.items())
        print('%s: %.1f s in all; %s' % (label, seconds, '; '.join(
            '%s %.1f s, %d changed' % (t, fleet.task_seconds[t], changed[t]) for t in results)))
        check(rc == 0, '%s ended with %d' % (label, rc))
    for h in fleet.hosts:
        with open(fleet.store(h), 'rb') as f:
            data = plistlib.load(f)
        check(len(data['Fleet']) == records and len(data['FleetStore']) == records,
              '%s holds %d and %d records' % (h, len(data['Fleet']), len(data['FleetStore'])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--zavrec', required=True)
    parser.add_argument('--collections', required=True)
    parser.add_argument('--hosts', type=int, default=3)
    parser.add_argument('--timing', type=int, metavar='RECORDS')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('--transcript', action='store_true',
                        help="print what the playbooks printed (printed anyway when a check fails)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='zavrec-fleet-')
    try:
        fleet = Fleet(args, work)
        if args.timing:
            timing(fleet, args.timing)
        else:
            converge(fleet)
    finally:
        if failures or args.transcript:
            print('\n'.join(fleet.transcripts))
        if args.keep:
            print('work folder: ' + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print('fleet: %d checks failed' % len(failures), file=sys.stderr)
        return 1
    print('fleet: every check held on %d hosts' % args.hosts)
    return 0


if __name__ == '__main__':
    sys.exit(main())
