# Writes each task's result on each host, its time from its start to its
# last host's result, and the recap's counts, as one
# JSON document to the file named by FLEET_RESULTS, for ansible/tests/fleet.py
# to check (ansible-core has no JSON callback of its own).
import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = {}
        self.times = {}

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.times[task.get_name()] = [time.monotonic()] * 2

    def record(self, result, status):
        task = self.tasks.setdefault(result._task.get_name(), {})
        task[result._host.get_name()] = dict(result._result, fleet_status=status)
        self.times[result._task.get_name()][1] = time.monotonic()

    def v2_runner_on_ok(self, result):
        self.record(result, 'ok')

    def v2_runner_on_skipped(self, result):
        self.record(result, 'skipped')

    def v2_runner_on_unreachable(self, result):
        self.record(result, 'unreachable')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.record(result, 'failed')

    def v2_playbook_on_stats(self, stats):
        recap = dict((h, stats.summarize(h)) for h in stats.processed)
        with open(os.environ['FLEET_RESULTS'], 'w') as f:
            json.dump(dict(tasks=self.tasks, stats=recap,
                           seconds=dict((t, b - a) for t, (a, b) in self.times.items())),
                      f, default=str)
