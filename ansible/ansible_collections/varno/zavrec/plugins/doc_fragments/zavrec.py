# -*- coding: utf-8 -*-
# Copyright (c) 2026-2027 the ZAVRecLib for Linux authors
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)


class ModuleDocFragment(object):
    # What every module of the collection takes and is: the zavrec it runs
    # (module_utils/zavrec.py), its action group, the platform.
    DOCUMENTATION = r'''
options:
  zavrec_path:
    description:
      - The zavrec command to run. By default C(zavrec) is looked up in the
        C(PATH) of the managed machine.
    type: path
    aliases: [executable]
attributes:
  action_group:
    description: Part of the action group C(varno.zavrec.zavrec), for C(module_defaults).
    support: full
    membership:
      - varno.zavrec.zavrec
  platform:
    platforms: posix
'''
