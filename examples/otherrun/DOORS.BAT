@echo off
echo Doors are closed tonight.
