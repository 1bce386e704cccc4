@echo off
echo Updating the file lists.
