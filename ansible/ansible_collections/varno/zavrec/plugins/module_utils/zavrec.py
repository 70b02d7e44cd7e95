# -*- coding: utf-8 -*-
# Copyright (c) 2026-2027 the ZAVRecLib for Linux authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
"""What the zavrec modules share: the zavrec command found and run, its
typed JSON read back, and the before and after of each changed record for
diff mode.

Every change and every question goes through the installed zavrec, which
takes the writers' lock and saves the store; nothing here opens the store
file.
"""

import json
import os

# The exit status of a dry run that found something to change.
WOULD_CHANGE = 3

ZAVREC_ARGUMENT_SPEC = dict(
    zavrec_path=dict(type='path', aliases=['executable']),
)


class Zavrec(object):
    """The zavrec command of the managed machine."""

    def __init__(self, module):
        self.module = module
        path = module.params.get('zavrec_path')
        if path:
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                module.fail_json(msg='zavrec_path %s is not an executable file' % path)
            self.path = path
        else:
            self.path = module.get_bin_path('zavrec', required=True)

    def run(self, args, data=None, ok=(0,)):
        """Runs zavrec with args (and data on its standard input); fails the
        task with zavrec's own message unless the status is one of `ok`."""
        rc, out, err = self.module.run_command([self.path] + list(args), data=data,
                                               binary_data=True, check_rc=False)
        if rc not in ok:
            self.fail(rc, err, args)
        return rc, out

    def fail(self, rc, err, args):
        # zavrec's message, without its hint to read its own help.
        lines = [line for line in err.splitlines()
                 if line and not (line.startswith("Try 'zavrec") and line.endswith("--help'."))]
        msg = '\n'.join(lines) or 'zavrec %s ended with status %d' % (args[0], rc)
        self.module.fail_json(msg=msg, rc=rc, stderr=err, cmd=[self.path] + list(args))

    def dump(self, apps=None):
        """The store as typed JSON (every application, or those named that
        are there): a dictionary of lists."""
        args = ['dump', '--json']
        if apps:
            args += ['--'] + list(apps)
        rc, out, err = self.module.run_command([self.path] + args, check_rc=False)
        if rc == 0 or (rc == 1 and out.strip()):
            # Named applications that are not there are left out.
            return json.loads(out)
        if rc == 1 and apps:
            # None of them is there, or the store cannot be read: the whole
            # store tells which, with zavrec's own message for the second.
            whole = self.dump()
            if not any(app in whole for app in apps):
                return {}
        self.fail(rc, err, args)

    def record(self, app, name):
        """The first record of that name in the application's list, as dump
        gives it, or None."""
        return first_record(self.dump([app]).get(app), name)

    def load(self, source, data=None, replace=False, dry_run=False):
        """zavrec load --json of a file (source a path), or of data given on
        standard input (source '-'): the change events it printed."""
        args = ['load', '--json']
        if replace:
            args.append('--replace')
        if dry_run:
            args.append('--dry-run')
        rc, out = self.run(args + ['--', source], data=data, ok=(0, WOULD_CHANGE))
        return events_of(out)


def events_of(out):
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def first_record(records, name):
    if not isinstance(records, list):
        return None
    for r in records:
        if isinstance(r, dict) and r.get('name') == name:
            return r
    return None


def record_header(app, name):
    return '%s %s' % (json.dumps(app), json.dumps(name))


def record_diff(app, name, before, after):
    """One entry of diff mode: a record before and after (None where there
    is none), each shown as dump shows it."""
    return dict(before_header=record_header(app, name), after_header=record_header(app, name),
                before=render(before), after=render(after))


def render(value):
    """A value as dump writes it: keys sorted, two spaces a level, and each
    typed value ({"$code": "US  "}) on one line."""
    if value is None:
        return ''
    return _render(value, 0) + '\n'


def _render(value, indent):
    inner = ' ' * (indent + 2)
    if isinstance(value, dict):
        if len(value) == 1 and next(iter(value)).startswith('$') or not value:
            return json.dumps(value, ensure_ascii=False)
        items = ['%s%s: %s' % (inner, json.dumps(k, ensure_ascii=False), _render(value[k], indent + 2))
                 for k in sorted(value)]
        return '{\n' + ',\n'.join(items) + '\n' + ' ' * indent + '}'
    if isinstance(value, list) and value:
        items = [inner + _render(v, indent + 2) for v in value]
        return '[\n' + ',\n'.join(items) + '\n' + ' ' * indent + ']'
    return json.dumps(value, ensure_ascii=False)


def diffs_of_events(events, before_root):
    """The before and after of each record that zavrec's change events name,
    the records taken whole from `before_root` (a dump taken before the
    change) where it has them, else only the keys that changed."""
    diffs = []
    for e in events:
        app, kind = e.get('application'), e.get('event')
        if kind in ('application-added', 'application-removed', 'application-changed',
                    'reordered'):
            old = before_root.get(app) if kind != 'application-added' else None
            if kind == 'application-changed':
                old = e.get('old')
            new = e.get('new') if kind == 'application-changed' else None
            header = json.dumps(app)
            diffs.append(dict(before_header=header, after_header=header,
                              before=render_application(old, kind, 'before'),
                              after=render_application(new, kind, 'after')))
            continue
        name = e.get('name')
        old_list = before_root.get(app)
        if kind == 'added':
            before, after = None, e.get('record')
        elif kind == 'removed':
            index = e.get('index')
            before = (old_list[index] if isinstance(old_list, list)
                      and isinstance(index, int) and 0 <= index < len(old_list) else None)
            if before is None:
                before = {'name': name}
            after = None
        else:
            changes = e.get('changes') or {}
            whole = first_record(old_list, name) if name is not None else None
            if whole is None or any(whole.get(k) != c.get('old') for k, c in changes.items()
                                    if c.get('old') is not None):
                # The dump does not show this state: only what changed.
                whole = dict((k, c.get('old')) for k, c in changes.items()
                             if c.get('old') is not None)
            before = whole
            after = dict(whole)
            for k, c in changes.items():
                if c.get('new') is None:
                    after.pop(k, None)
                else:
                    after[k] = c['new']
            if 'old' in e and 'new' in e:
                before, after = e['old'], e['new']
        diffs.append(record_diff(app, name, before, after))
    return diffs


def render_application(value, kind, side):
    if kind == 'reordered':
        if side == 'after':
            return '(the same records in another order)\n'
        value = [r.get('name') if isinstance(r, dict) else r for r in value or []]
    return render(value)
