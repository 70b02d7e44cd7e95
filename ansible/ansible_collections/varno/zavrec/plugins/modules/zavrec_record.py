#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026-2027 the ZAVRecLib for Linux authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

DOCUMENTATION = r'''
---
module: zavrec_record
short_description: One record of one application in the ZAVRecLib registry
version_added: 1.0.0
description:
  - Makes one record of one application's list in the machine-wide registry
    of ZAVRecLib (the store file C(com.varnosoftware.ZAV.plist)) hold the
    fields given, or makes sure there is no record of that name.
  - Works through the C(zavrec) command of the managed machine, as
    C(zavrec write), C(zavrec load) and C(zavrec delete) do, each change in
    one hold of the library's writers' lock; the store file is never edited
    by the module itself.
  - Fields left out keep their values (I(state=present)) or do not matter
    (I(state=absent)). A record that is already as declared is not written,
    so the store is not saved and its modification time stays.
  - A mistake in what is declared (a code of five characters, a name of more
    than 31 bytes, an unknown flag) fails the task with zavrec's own message,
    and nothing is changed.
author:
  - ZAVRecLib for Linux authors (!UNKNOWN)
options:
  app:
    description:
      - The application whose list holds the record.
      - Valid UTF-8 text without control characters, at most 31 bytes.
    type: str
    required: true
  name:
    description:
      - The record's name, at most 31 bytes. The first record of this name in
        the list is the one written; I(state=absent) removes every record of
        the name.
    type: str
    required: true
  state:
    description:
      - Whether the record is there (C(present)) or not (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  region:
    description:
      - The region code, one to four printable ASCII characters, padded with
        spaces as C(zavrec write --region) pads it.
    type: str
  language:
    description:
      - The language code, as I(region).
    type: str
  version:
    description:
      - The version code, as I(region), such as C(420) for version 4.2.0.
    type: str
  flags:
    description:
      - Bits of the record's flag word, by the names C(zavrec write --flag)
        takes (C(31), C(30), C(29)), each C(true) or C(false) (or C(on),
        C(off), C(1), C(0)). Bits not named keep their values.
    type: dict
  appinfo:
    description:
      - Where the record's application file lies. The library's plain reads
        deliver the record only while a file at I(path) has the creator code
        I(creator).
    type: dict
    suboptions:
      path:
        description: The path of the application file or bundle.
        type: str
        required: true
      creator:
        description: Its creator code, at most four bytes.
        type: str
        required: true
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - varno.zavrec.zavrec
attributes:
  check_mode:
    support: full
    details: Asks C(zavrec write --dry-run), C(zavrec load --dry-run) and
      C(zavrec delete --dry-run), which read the store without its lock and
      change nothing.
  diff_mode:
    support: full
    details: The record before and after, every key as C(zavrec dump) shows
      it.
notes:
  - The environment variable C(ZAV_LOCAL_DOMAIN_ROOT) of the task (see
    C(environment)) chooses the local domain whose store is changed, as for
    every ZAVRecLib program.
  - When codes or flags and I(appinfo) change together, the record is written
    by C(zavrec write) and then given its application information by
    C(zavrec load), in two saves.
seealso:
  - module: varno.zavrec.zavrec_store
  - module: varno.zavrec.zavrec_info
'''

EXAMPLES = r'''
- name: Every machine has the Settings record of MirelloGallery
  varno.zavrec.zavrec_record:
    app: MirelloGallery
    name: Settings
    region: US
    language: en
    version: "420"
    flags:
      31: true
      29: false

- name: The record names its application bundle
  varno.zavrec.zavrec_record:
    app: MirelloGallery
    name: MirelloGallery
    appinfo:
      path: /opt/Varno Software/MirelloGallery.app
      creator: MrGl

- name: No machine keeps the old trial record
  varno.zavrec.zavrec_record:
    app: MirelloGallery
    name: Trial
    state: absent
'''

RETURN = r'''
record:
  description:
    - 'The record after the task (in check mode, as it would be), every key
      as C(zavrec dump --json) writes it, codes as C({"$code": "US  "}).'
    - C(null) when there is no record of the name.
  returned: always
  type: dict
  sample:
    name: Settings
    region: {"$code": "US  "}
    language: {"$code": "en  "}
    version: {"$code": "420 "}
    information: -2147483648
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varno.zavrec.plugins.module_utils.zavrec import (
    WOULD_CHANGE, ZAVREC_ARGUMENT_SPEC, Zavrec, record_diff)

CODES = ('region', 'language', 'version')
FLAG_BITS = {'31': 31, '30': 30, '29': 29}


def flag_state(value):
    if value is True:
        return 'on'
    if value is False:
        return 'off'
    return str(value)


def write_arguments(params):
    args = []
    for field in CODES:
        if params[field] is not None:
            args += ['--' + field, params[field]]
    for bit, value in (params['flags'] or {}).items():
        args += ['--flag', '%s=%s' % (bit, flag_state(value))]
    return args


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def predicted(before, params):
    """The record as the write and the load would leave it, for the diff of
    check mode (zavrec's dry runs have said that it changes)."""
    after = dict(before) if before else {
        'name': params['name'], 'information': 0,
        'region': {'$code': '    '}, 'language': {'$code': '    '}, 'version': {'$code': '    '}}
    for field in CODES:
        if params[field] is not None:
            after[field] = {'$code': params[field].ljust(4)}
    information = after.get('information')
    if params['flags'] and isinstance(information, int):
        for bit, value in params['flags'].items():
            mask = 1 << FLAG_BITS.get(str(bit), 0)
            on = flag_state(value).lower() in ('on', '1')
            information = information | mask if on else information & ~mask
        after['information'] = signed32(information)
    if params['appinfo']:
        after['appinfo'] = dict(path=params['appinfo']['path'],
                                creator=params['appinfo']['creator'])
    return after


def main():
    argument_spec = dict(
        app=dict(type='str', required=True),
        name=dict(type='str', required=True),
        state=dict(type='str', default='present', choices=['present', 'absent']),
        region=dict(type='str'),
        language=dict(type='str'),
        version=dict(type='str'),
        flags=dict(type='dict'),
        appinfo=dict(type='dict', options=dict(
            path=dict(type='str', required=True),
            creator=dict(type='str', required=True),
        )),
    )
    argument_spec.update(ZAVREC_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    p = module.params
    app, name = p['app'], p['name']
    zavrec = Zavrec(module)
    before = zavrec.record(app, name)

    if p['state'] == 'absent':
        target = ['--', app, name]
        rc, out = zavrec.run(['delete', '--dry-run'] + target, ok=(0, WOULD_CHANGE))
        changed = rc == WOULD_CHANGE
        if changed and not module.check_mode:
            rc, out, err = module.run_command([zavrec.path, 'delete'] + target)
            if rc != 0:
                # Another writer may have removed it meanwhile.
                again, out = zavrec.run(['delete', '--dry-run'] + target, ok=(0, WOULD_CHANGE))
                if again == WOULD_CHANGE:
                    zavrec.fail(rc, err, ['delete'] + target)
                changed = False
        after = None
    else:
        # Every question first, so that a mistake in any part changes nothing.
        write = write_arguments(p)
        document = None
        if p['appinfo']:
            document = json.dumps({app: [{'name': name, 'appinfo': {
                'path': p['appinfo']['path'], 'creator': p['appinfo']['creator']}}]})
        writes = loads = False
        if write or (before is None and document is None):
            rc, out = zavrec.run(['write', '--dry-run'] + write + ['--', app, name],
                                 ok=(0, WOULD_CHANGE))
            writes = rc == WOULD_CHANGE
        if document is not None:
            loads = bool(zavrec.load('-', data=document, dry_run=True))
        changed = writes or loads
        if not changed:
            after = before
        elif module.check_mode:
            after = predicted(before, p)
        else:
            if writes:
                zavrec.run(['write'] + write + ['--', app, name])
            if loads:
                zavrec.load('-', data=document)
            after = zavrec.record(app, name)

    result = dict(changed=changed, record=after)
    if module._diff and changed:
        result['diff'] = record_diff(app, name, before, after)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
