#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026-2027 the ZAVRecLib for Linux authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

DOCUMENTATION = r'''
---
module: zavrec_info
short_description: The records of the ZAVRecLib registry, each with the library's verdict
version_added: 1.0.0
description:
  - Reads the machine-wide registry of ZAVRecLib through the C(zavrec)
    command (C(dump --json), C(list --json) and C(check --json)) and returns
    every record of every application, or of those named, with every key as
    C(zavrec dump) shows it.
  - Each record also says whether the library's plain reads deliver it
    (I(accepted)) and what C(zavrec check) finds wrong with it (I(problems)),
    such as why the reads pass it over (its application file is gone or has
    another creator code, a C(Varno Develop) record below version 4.2.0), a
    key missing, or a name used twice.
  - Reads take no lock and create nothing; the module never changes the
    store.
author:
  - ZAVRecLib for Linux authors (!UNKNOWN)
options:
  apps:
    description:
      - The applications to read. By default every application of the store.
      - An application named here that the store does not hold is left out
        of I(applications).
    type: list
    elements: str
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - varno.zavrec.zavrec
attributes:
  check_mode:
    support: full
    details: The module only reads.
  diff_mode:
    support: none
notes:
  - Register the result to use it later in the play, for example in
    M(ansible.builtin.set_fact) or M(ansible.builtin.assert).
seealso:
  - module: varno.zavrec.zavrec_record
  - module: varno.zavrec.zavrec_store
'''

EXAMPLES = r'''
- name: Read the records of MirelloGallery
  varno.zavrec.zavrec_info:
    apps: [MirelloGallery]
  register: zavrec

- name: Every record is delivered by the library
  ansible.builtin.assert:
    that: zavrec.applications.MirelloGallery | rejectattr('accepted') | list | length == 0
    fail_msg: "{{ zavrec.applications.MirelloGallery | rejectattr('accepted') | map(attribute='problems') | list }}"

- name: Keep a copy of the whole registry on the controller
  varno.zavrec.zavrec_info:
  register: registry
- ansible.builtin.copy:
    content: "{{ registry.applications | to_nice_json }}"
    dest: "backups/{{ inventory_hostname }}.json"
  delegate_to: localhost
'''

RETURN = r'''
store:
  description: The store file's path.
  returned: always
  type: str
  sample: /var/lib/zavreclib/com.varnosoftware.ZAV.plist
exists:
  description: Whether the store file exists.
  returned: always
  type: bool
form:
  description: The store file's form, C(xml) or C(binary); C(null) without a store.
  returned: always
  type: str
applications:
  description:
    - Each application's list, by application name, as C(zavrec dump --json)
      writes it; a record (a dictionary) also holds I(accepted) and
      I(problems). C(zavrec_store) takes it back, once those two keys are
      taken off.
    - A value that is not a list stays as dump writes it.
  returned: always
  type: dict
  sample:
    MirelloGallery:
      - name: Settings
        region: {"$code": "US  "}
        language: {"$code": "en  "}
        version: {"$code": "420 "}
        information: -2147483648
        accepted: true
        problems: []
      - name: Viewer
        region: {"$code": "DE  "}
        language: {"$code": "de  "}
        version: {"$code": "150 "}
        information: 0
        appinfo: {"path": "/opt/Varno Software/Viewer.app", "creator": "MrVw"}
        accepted: false
        problems:
          - "the plain reads pass it over: its application file /opt/Varno Software/Viewer.app is gone"
problems:
  description:
    - Everything C(zavrec check --json) finds in the store (each with
      I(application), I(index), I(name), I(line) and I(problem)), also
      those of no record (an application whose value is no list, a key that
      stands twice).
  returned: always
  type: list
  elements: dict
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varno.zavrec.plugins.module_utils.zavrec import (
    ZAVREC_ARGUMENT_SPEC, Zavrec)


def verdicts(listed):
    """Per application, the plain reads' verdicts in list order, with the
    names they go with (list leaves out what it cannot read)."""
    out = {}
    for a in listed.get('applications', []):
        out[a['name']] = [(r.get('name'), r.get('accepted')) for r in a.get('records', [])]
    return out


def main():
    argument_spec = dict(apps=dict(type='list', elements='str'))
    argument_spec.update(ZAVREC_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    zavrec = Zavrec(module)
    apps = module.params['apps'] or []
    root = zavrec.dump(apps)
    # list and check end with status 1 when they find what the library
    # cannot read; their documents are still whole.
    listed = {}
    if root:
        rc, out = zavrec.run(['list', '--json', '--'] + (list(root) if apps else []), ok=(0, 1))
        listed = json.loads(out) if out.strip() else {}
    rc, out = zavrec.run(['check', '--json'], ok=(0, 1))
    checked = json.loads(out)
    found = verdicts(listed)
    problems = {}
    for pr in checked.get('problems', []):
        problems.setdefault((pr.get('application'), pr.get('index')), []).append(pr['problem'])

    applications = {}
    for app, value in root.items():
        if not isinstance(value, list):
            applications[app] = value
            continue
        rows = iter(found.get(app, []))
        row = next(rows, None)
        records = []
        for index, r in enumerate(value):
            if not isinstance(r, dict):
                records.append(r)
                continue
            accepted = False
            if row is not None and row[0] == r.get('name'):
                accepted = bool(row[1])
                row = next(rows, None)
            entry = dict(r)
            entry['accepted'] = accepted
            entry['problems'] = problems.get((app, index), [])
            records.append(entry)
        applications[app] = records
    module.exit_json(changed=False, store=checked.get('store'), exists=checked.get('exists'),
                     form=checked.get('form'), applications=applications,
                     problems=checked.get('problems', []))


if __name__ == '__main__':
    main()
