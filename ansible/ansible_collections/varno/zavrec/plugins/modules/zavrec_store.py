#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026-2027 the ZAVRecLib for Linux authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

DOCUMENTATION = r'''
---
module: zavrec_store
short_description: Whole application lists, or the whole ZAVRecLib registry, from a dump
version_added: 1.0.0
description:
  - Makes the machine-wide registry of ZAVRecLib hold what a document holds,
    as C(zavrec dump --json) (or C(--xml)) writes it, through C(zavrec load).
  - The document is checked whole before anything changes; the store is
    loaded, changed and saved in one hold of the library's writers' lock,
    and not saved at all when nothing differs (its modification time stays).
  - By default each record of the document is merged in key by key over the
    record of its name, or added; with I(replace=true) each application the
    document names gets exactly the document's list. Applications the
    document does not name are left as they are either way, so a document of
    one application manages that application's list alone.
  - A document that zavrec refuses fails the task with zavrec's own message,
    which names the place of the fault, and nothing is changed.
author:
  - ZAVRecLib for Linux authors (!UNKNOWN)
options:
  src:
    description:
      - A file on the managed machine holding the document, read by zavrec
        itself.
      - Exactly one of I(src) and I(content) is given.
    type: path
  content:
    description:
      - The document itself, as text (JSON or an XML property list) or as
        data, which is written out as JSON.
      - 'In typed JSON a code is C({"$code": "US"}); the other typed values
        are as the manual page zavrec(1) describes them.'
    type: raw
  replace:
    description:
      - Whether each application of the document gets exactly its list
        (C(true)) or the document's records are merged in (C(false)).
    type: bool
    default: false
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - varno.zavrec.zavrec
attributes:
  check_mode:
    support: full
    details: Asks C(zavrec load --dry-run), which reads the store without its
      lock and changes nothing.
  diff_mode:
    support: full
    details: Each record added, changed or removed, before and after.
notes:
  - The environment variable C(ZAV_LOCAL_DOMAIN_ROOT) of the task chooses
    the local domain whose store is changed.
  - A I(src) on the controller is copied first, for example with
    M(ansible.builtin.copy), or read with the C(file) lookup into
    I(content).
seealso:
  - module: varno.zavrec.zavrec_record
  - module: varno.zavrec.zavrec_info
'''

EXAMPLES = r'''
- name: Every machine holds the reference registry's lists
  varno.zavrec.zavrec_store:
    content: "{{ lookup('ansible.builtin.file', 'reference.json') }}"
    replace: true

- name: The list of MirelloGallery is exactly this one
  varno.zavrec.zavrec_store:
    replace: true
    content:
      MirelloGallery:
        - name: Settings
          region: {"$code": "US"}
          language: {"$code": "en"}
          version: {"$code": "420"}
        - name: Viewer
          information: 0

- name: A dump already on the machine is merged in
  varno.zavrec.zavrec_store:
    src: /srv/zavrec/site.json
'''

RETURN = r'''
changes:
  description:
    - What the load changed (in check mode, would change), one entry per
      record or application, as C(zavrec load --json) prints it (the form of
      C(zavrec watch --json)).
    - Empty when nothing differed.
  returned: always
  type: list
  elements: dict
  sample:
    - event: changed
      application: MirelloGallery
      index: 0
      name: Settings
      changes:
        version: {"old": {"$code": "410 "}, "new": {"$code": "420 "}}
      accepted: true
      was_accepted: true
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varno.zavrec.plugins.module_utils.zavrec import (
    ZAVREC_ARGUMENT_SPEC, Zavrec, diffs_of_events)


def main():
    argument_spec = dict(
        src=dict(type='path'),
        content=dict(type='raw'),
        replace=dict(type='bool', default=False),
    )
    argument_spec.update(ZAVREC_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('src', 'content')],
                           required_one_of=[('src', 'content')])
    p = module.params
    zavrec = Zavrec(module)
    if p['src'] is not None:
        # An absolute path: "-" or a name beginning with "-" is a file too.
        source, data = os.path.abspath(p['src']), None
    else:
        source = '-'
        content = p['content']
        data = content if isinstance(content, str) else json.dumps(content)
    replace = p['replace']

    before = {}
    if module.check_mode:
        changes = zavrec.load(source, data, replace, dry_run=True)
        if module._diff and changes:
            before = zavrec.dump(apps_of(changes))
    else:
        if module._diff:
            # What the load will change, to show those records as they were.
            planned = zavrec.load(source, data, replace, dry_run=True)
            if planned:
                before = zavrec.dump(apps_of(planned))
        changes = zavrec.load(source, data, replace)
    result = dict(changed=bool(changes), changes=changes)
    if module._diff and changes:
        result['diff'] = diffs_of_events(changes, before)
    module.exit_json(**result)


def apps_of(changes):
    seen = []
    for c in changes:
        if c.get('application') not in seen:
            seen.append(c.get('application'))
    return seen


if __name__ == '__main__':
    main()
